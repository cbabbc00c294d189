/*
 * Keeps alarm mails on disk until they are sent. Each mail is a file named by a 16-digit sequence
 * number plus ".mail" and written durably. An in-memory map from name to storage time mirrors the
 * folder: Open fills it from an earlier run, Store adds to it, and Remove and MoveToFailed take
 * entries out. Prepare must succeed before any file is written. A process-wide pointer lets status
 * queries reach the current outbox, under a lock that SetMailOutbox also takes.
 */
#include "events/mail_outbox.h"

#include <atomic>
#include <cinttypes>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/files.h"
#include "base/log.h"
#include "platform/durable_file.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kMailSuffix = ".mail";
// The durable writer's temporary files: "<name>.tmpXXXXXX".
constexpr const char* kTemporaryMark = ".tmp";
// Zero padding to 16 digits makes the names sort as text in sequence order.
constexpr int kSequenceDigits = 16;
// Only the owner may read, write or list the folders.
constexpr fs::perms kFolderMode = fs::perms::owner_all;
constexpr FileSharing kFileSharing = FileSharing::OwnerOnly;

// Atomic, so CurrentMailOutbox can read it without taking the query lock.
std::atomic<CMailOutbox*> g_outbox{nullptr};
// Held by queries while they read the outbox, so that it is not taken away
// under them.
std::mutex g_queryLock;

std::string ErrorText(const std::error_code& error) { return error.message(); }

// The folder made, a real folder (not a link), the owner's alone.
bool MakePrivateFolder(const std::string& path, std::string& reason) {
    std::error_code error;
    // An existing folder is accepted here; the status read below judges whatever is at the path.
    fs::create_directory(path, error);
    // symlink_status does not follow links, so a link to a folder is rejected as not a folder.
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) {
        reason = "'" + path + "': " + ErrorText(error);
        return false;
    }
    if (status.type() != fs::file_type::directory) {
        reason = "'" + path + "' exists and is not a folder";
        return false;
    }
    // replace sets exactly owner_all, which also narrows a folder that already existed with wider
    // rights.
    fs::permissions(path, kFolderMode, fs::perm_options::replace, error);
    if (error) {
        reason = "'" + path + "': " + ErrorText(error);
        return false;
    }
    return true;
}

// The sequence number of one of our names; 0 for any other name.
uint64_t SequenceOf(const std::string& name) {
    // Example: "0000000000000042.mail" (21 characters) gives 42, while "42.mail" gives 0.
    if (name.size() != kSequenceDigits + std::char_traits<char>::length(kMailSuffix) ||
        name.compare(kSequenceDigits, std::string::npos, kMailSuffix) != 0)
        return 0;
    uint64_t sequence = 0;
    for (int i = 0; i < kSequenceDigits; ++i) {
        // A non-digit anywhere in the 16 gives 0, as do sixteen zeros, and Read refuses 0.
        if (name[i] < '0' || name[i] > '9') return 0;
        sequence = sequence * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    return sequence;
}

}  // namespace

CMailOutbox::CMailOutbox(const std::string& directory)
    : m_directory(directory), m_failedDirectory(JoinPath(directory, kFailedFolder)) {}

bool CMailOutbox::Prepare(std::string& reason) {
    // Once both folders are made, they are not checked again until a failed Store clears m_ready.
    if (m_ready) return true;
    if (!MakePrivateFolder(m_directory, reason) || !MakePrivateFolder(m_failedDirectory, reason)) return false;
    m_ready = true;
    return true;
}

bool CMailOutbox::Open() {
    CMutexLocker locker(m_lock);
    std::string reason;
    if (!Prepare(reason)) {
        LogError("Mail outbox cannot be used (%s): alarm mails are sent at once, without retries", reason.c_str());
        return false;
    }
    std::error_code error;
    // An error from the iterator ends the loop and is reported below; a status error on one entry
    // affects only that entry.
    for (fs::directory_iterator entry(m_directory, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        std::error_code statusError;
        const fs::file_type type = entry->symlink_status(statusError).type();
        if (type == fs::file_type::directory) continue;
        if (name.find(kTemporaryMark) != std::string::npos && type == fs::file_type::regular) {
            // A store that a crash cut short: the mail was never reported
            // stored, and the alarm's log line tells of it.
            fs::remove(entry->path(), statusError);
            continue;
        }
        int64_t storedAt = 0;
        COutboxMail mail;
        std::string content;
        std::string ignored;
        // A file that cannot be read or decoded keeps storedAt 0, so Status leaves it out of the
        // oldest age.
        if (type == fs::file_type::regular && ReadWholeFile(entry->path().string(), content) &&
            DecodeOutboxMail(content, mail, ignored))
            storedAt = mail.storedAt;
        // Whatever is not a mail waits here too: the sender moves it aside
        // with a log line when its turn comes.
        m_waiting[name] = storedAt;
        // The next number is one past the highest found, so new names never reuse a waiting one; a
        // foreign name counts as 0 and raises it to at least 1.
        m_nextSequence = std::max(m_nextSequence, SequenceOf(name) + 1);
    }
    if (error) {
        LogError("Mail outbox cannot be read ('%s': %s)", m_directory.c_str(), ErrorText(error).c_str());
        return false;
    }
    if (!m_waiting.empty())
        Log(2, "Mail outbox '%s': %zu mails waiting from an earlier run", m_directory.c_str(), m_waiting.size());
    return true;
}

std::string CMailOutbox::PathOf(const std::string& name) const { return JoinPath(m_directory, name); }

bool CMailOutbox::Store(const COutboxMail& mail, std::string& reason) {
    std::string name;
    {
        CMutexLocker locker(m_lock);
        if (!Prepare(reason)) return false;
        // For example, sequence 7 gives "0000000000000007.mail". The number is taken under the
        // lock, so concurrent stores get distinct names.
        name = StringFormat("%0*" PRIu64 "%s", kSequenceDigits, m_nextSequence++, kMailSuffix);
    }
    // Written without the lock: boards that fire at the same moment each
    // wait for their own disk sync only. The sender learns of the file once
    // it is whole.
    const std::string bytes = EncodeOutboxMail(mail);
    int error = 0;
    const DurableWriteStep step = WriteFileDurably(PathOf(name), bytes.data(), bytes.size(), kFileSharing, &error);
    // The returned step tells which stage failed; a failure only at the final folder sync still
    // counts as stored.
    if (step == DurableWriteStep::SyncDirectory) {
        // The file is complete and in place, only not yet known to be on
        // the disk: it stays, and is sent from here.
        Log(2, "Mail outbox: the folder '%s' could not be synced: %s", m_directory.c_str(),
            SystemErrorText(error).c_str());
    } else if (step != DurableWriteStep::Done) {
        reason = "'" + PathOf(name) + "': " + SystemErrorText(error);
        // The folder may have gone: the next mail makes it again.
        CMutexLocker locker(m_lock);
        // With m_ready cleared, the next Store or Open runs Prepare and makes the folders again.
        m_ready = false;
        return false;
    }
    {
        CMutexLocker locker(m_lock);
        // Head sees the name only after the file is whole.
        m_waiting[name] = mail.storedAt;
    }
    // The callback runs outside the lock.
    if (m_stored) m_stored();
    return true;
}

std::optional<std::string> CMailOutbox::Head() {
    CMutexLocker locker(m_lock);
    if (m_waiting.empty()) return std::nullopt;
    return m_waiting.begin()->first;
}

bool CMailOutbox::Read(const std::string& name, COutboxMail& mail, std::string& reason) {
    const std::string path = PathOf(name);
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || status.type() != fs::file_type::regular) {
        reason = "not a plain file";
        return false;
    }
    const uintmax_t size = fs::file_size(path, error);
    // Files larger than kOutboxMailMaxBytes plus 64 KiB are refused before they are read into
    // memory.
    if (error || size > kOutboxMailMaxBytes + 64 * 1024) {
        reason = error ? ErrorText(error) : "too big";
        return false;
    }
    std::string content;
    if (!ReadWholeFile(path, content)) {
        reason = "cannot be read";
        return false;
    }
    // A name SequenceOf rejects is refused even when its content would decode.
    if (SequenceOf(name) == 0) {
        reason = "not a name of the outbox";
        return false;
    }
    return DecodeOutboxMail(content, mail, reason);
}

bool CMailOutbox::Rewrite(const std::string& name, const COutboxMail& mail) {
    const std::string bytes = EncodeOutboxMail(mail);
    int error = 0;
    if (WriteFileDurably(PathOf(name), bytes.data(), bytes.size(), kFileSharing, &error) != DurableWriteStep::Done) {
        // The mail is still there with its older record.
        Log(2, "Mail outbox: the delivery record of '%s' could not be written: %s", PathOf(name).c_str(),
            SystemErrorText(error).c_str());
        return false;
    }
    return true;
}

void CMailOutbox::Remove(const std::string& name) {
    std::error_code error;
    // A failed removal is logged, yet the name still leaves the map, so this run does not offer it
    // again.
    fs::remove(PathOf(name), error);
    if (error)
        LogError("Mail outbox: the delivered mail '%s' could not be removed: %s", PathOf(name).c_str(),
                 ErrorText(error).c_str());
    bool sync = false;
    {
        CMutexLocker locker(m_lock);
        m_waiting.erase(name);
        // Removals are synced in batches: every kRemovalsPerSync-th one syncs the folder, so up to
        // that many removals may not yet be on the disk.
        sync = ++m_unsyncedRemovals >= kRemovalsPerSync;
    }
    if (sync) SyncRemovals();
}

void CMailOutbox::SyncRemovals() {
    {
        CMutexLocker locker(m_lock);
        // The counter is zeroed under the lock before the sync, so two callers do not both sync
        // the same batch.
        if (m_unsyncedRemovals == 0) return;
        m_unsyncedRemovals = 0;
    }
    int error = 0;
    SyncDirectory(m_directory, &error);
}

std::string CMailOutbox::MoveToFailed(const std::string& name) {
    std::string target = JoinPath(m_failedDirectory, name);
    std::error_code error;
    // Tries the name itself, then name.1, name.2 and so on, up to name.999, stopping at the first
    // free one.
    for (int i = 1; fs::symlink_status(target, error).type() != fs::file_type::not_found && i < 1000; ++i)
        target = JoinPath(m_failedDirectory, StringFormat("%s.%d", name.c_str(), i));
    fs::rename(PathOf(name), target, error);
    if (error) {
        LogError("Mail outbox: '%s' could not be moved to '%s' (%s): deleted", PathOf(name).c_str(),
                 m_failedDirectory.c_str(), ErrorText(error).c_str());
        // When the move fails, the mail is deleted and an empty path is returned.
        fs::remove(PathOf(name), error);
        target.clear();
    }
    int syncError = 0;
    SyncDirectory(m_failedDirectory, &syncError);
    SyncDirectory(m_directory, &syncError);
    CMutexLocker locker(m_lock);
    m_waiting.erase(name);
    return target;
}

CMailOutboxStatus CMailOutbox::Status(int64_t now) {
    CMutexLocker locker(m_lock);
    CMailOutboxStatus status;
    status.active = true;
    status.length = m_waiting.size();
    for (const auto& [name, storedAt] : m_waiting) {
        // Mails with storedAt 0 are skipped; for example, now 1000 with mails stored at 400 and
        // 900 gives 600.
        if (storedAt > 0) status.oldestAgeS = std::max<int64_t>(status.oldestAgeS, now - storedAt);
    }
    return status;
}

void SetMailOutbox(CMailOutbox* outbox) {
    std::lock_guard<std::mutex> guard(g_queryLock);
    // Taken under the query lock, so a query already running finishes before the outbox it reads
    // is replaced.
    g_outbox = outbox;
}

CMailOutbox* CurrentMailOutbox() { return g_outbox; }

CMailOutboxStatus QueryMailOutbox() {
    std::lock_guard<std::mutex> guard(g_queryLock);
    CMailOutbox* outbox = g_outbox;
    // With no outbox set, the status is default-constructed; only Status sets active.
    return outbox ? outbox->Status(static_cast<int64_t>(std::time(nullptr))) : CMailOutboxStatus{};
}
