#pragma once
// The outbox: a folder of alarm mails waiting for the mail server, one file
// per mail (outbox_mail.h), named by a sequence number so that the oldest
// comes first. A mail is stored durably (written, synced, renamed, folder
// synced) before Store returns, and its file is removed only once the
// server has taken it; a mail that cannot be delivered goes to the "failed"
// folder inside, where an operator can read it. The folders are the
// owner's alone (0700), the files 0600.
//
// Thread-safe: board workers and the server thread store, the mail sender
// (mail_sender.h) reads, rewrites, removes and moves aside.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/mutex.h"
#include "events/outbox_mail.h"

// What operators see of the outbox: the mails waiting and the age of the
// oldest (0 when none waits, or none is known).
struct CMailOutboxStatus {
    bool active = false;  // alarm mails go through an outbox in this run
    size_t length = 0;
    int64_t oldestAgeS = 0;
};

class CMailOutbox {
public:
    static constexpr const char* kFailedFolder = "failed";
    static constexpr uint32_t kRemovalsPerSync = 32;

    explicit CMailOutbox(const std::string& directory);

    // Makes the folders when missing, removes what a crash left half
    // written, and takes the stored mails in. False, with one log line, when
    // the folder cannot be used; Store then tries to make it again.
    bool Open();
    // Writes the mail as the newest of the outbox. False with reason when
    // it could not be stored whole (the caller sends it some other way).
    bool Store(const COutboxMail& mail, std::string& reason);
    // The oldest waiting file's name, if any.
    std::optional<std::string> Head();
    // The stored mail; false with reason when the file is not a whole mail
    // of ours (or cannot be read).
    bool Read(const std::string& name, COutboxMail& mail, std::string& reason);
    // Replaces the stored mail's delivery record; false (logged) on failure,
    // which changes nothing else.
    bool Rewrite(const std::string& name, const COutboxMail& mail);
    // Delivered: the file goes at once (a monitor that dies now does not
    // send the mail again). That the removal is on the disk, which only a
    // power cut could undo, is made sure for up to kRemovalsPerSync
    // removals at a time, or by SyncRemovals.
    void Remove(const std::string& name);
    void SyncRemovals();
    // Undeliverable or not a mail: the file goes to the "failed" folder.
    // Returns where it went, or "" when it was deleted instead (logged).
    std::string MoveToFailed(const std::string& name);

    CMailOutboxStatus Status(int64_t now);
    const std::string& Directory() const { return m_directory; }
    // Called after every Store, on the storing thread.
    void SetStoredCallback(std::function<void()> callback) { m_stored = std::move(callback); }

private:
    // Makes the folders; false with reason.
    bool Prepare(std::string& reason);
    std::string PathOf(const std::string& name) const;

    const std::string m_directory;
    const std::string m_failedDirectory;
    CMutex m_lock;
    bool m_ready = false;
    uint64_t m_nextSequence = 1;
    // The waiting files and when each mail was stored (0: unknown).
    std::map<std::string, int64_t> m_waiting;
    uint32_t m_unsyncedRemovals = 0;
    std::function<void()> m_stored;
};

// The outbox of this run, for the mail sinks; null when mails are sent at
// once (before the server has made one, in tools and tests).
void SetMailOutbox(CMailOutbox* outbox);
CMailOutbox* CurrentMailOutbox();
// The outbox's length and its oldest mail's age now, for the client tool
// and the metrics.
CMailOutboxStatus QueryMailOutbox();
