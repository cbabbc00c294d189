/*
 * Implements CLockFile on POSIX with flock on a descriptor opened without following links, plus
 * helpers that inspect a lock file from outside. Open must come first: Lock, TryLock, Unlock and
 * WriteContent report EBADF on an object that is not open. Every flock call is retried when a
 * signal interrupts it. LockFileHeldElsewhere probes with a fresh open file, LockFileHeldBy scans
 * /proc/locks, and ReadOwnedFile checks ownership and permissions before a single read.
 */
#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

constexpr mode_t kLockFileMode = 0640;

// A signal can interrupt a blocking LOCK_EX while it waits; retrying keeps that from reaching the
// caller as a failure.
int FlockRetry(int fd, int operation) {
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

CLockFile::~CLockFile() {
    Close();
}

bool CLockFile::Open(const std::string& path, bool create, int* error) {
    Close();
    // A link planted in the runtime directory is never followed, and only a
    // regular file is taken.
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
    // O_NONBLOCK keeps the open from hanging on a FIFO at the path, and fstat then rejects it;
    // Lock still waits, since flock blocks unless LOCK_NB is given. A link makes the open fail
    // with ELOOP.
    m_fd = ::open(path.c_str(), flags, kLockFileMode);
    if (m_fd < 0) {
        if (error) *error = errno;
        return false;
    }
    struct stat info{};
    if (fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // A file of another type reports EINVAL.
        if (error) *error = S_ISREG(info.st_mode) ? errno : EINVAL;
        Close();
        return false;
    }
    // Only a file of our own gets its mode set (the umask must not widen or
    // narrow it); one of another user is used as it is.
    if (info.st_uid == geteuid() && (info.st_mode & 07777) != kLockFileMode) fchmod(m_fd, kLockFileMode);
    return true;
}

bool CLockFile::Lock(int* error) {
    if (m_fd < 0 || FlockRetry(m_fd, LOCK_EX) != 0) {
        if (error) *error = m_fd < 0 ? EBADF : errno;
        return false;
    }
    return true;
}

bool CLockFile::TryLock(bool* busy, int* error) {
    if (busy) *busy = false;
    if (m_fd < 0) {
        if (error) *error = EBADF;
        return false;
    }
    if (FlockRetry(m_fd, LOCK_EX | LOCK_NB) == 0) return true;
    // Only EWOULDBLOCK, a lock held through another open file, sets busy; *error is filled either
    // way.
    if (errno == EWOULDBLOCK) {
        if (busy) *busy = true;
    }
    if (error) *error = errno;
    return false;
}

bool CLockFile::Unlock(int* error) {
    if (m_fd < 0 || FlockRetry(m_fd, LOCK_UN) != 0) {
        if (error) *error = m_fd < 0 ? EBADF : errno;
        return false;
    }
    return true;
}

void CLockFile::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool CLockFile::WriteContent(const std::string& content, int* error) {
    // Truncating first and writing at explicit offsets from 0 makes the result independent of the
    // file position; a short write continues where it stopped.
    if (m_fd < 0 || ftruncate(m_fd, 0) != 0) {
        if (error) *error = m_fd < 0 ? EBADF : errno;
        return false;
    }
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = pwrite(m_fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (error) *error = errno;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool LockFileHeldElsewhere(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool held = false;
    // The lock belongs to the open file, so this probe conflicts with any holder, including a
    // CLockFile of this same process; a lock the probe does get is given straight back.
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
        FlockRetry(fd, LOCK_UN);
    } else {
        // Errors other than EWOULDBLOCK count as not held.
        held = errno == EWOULDBLOCK;
    }
    ::close(fd);
    return held;
}

bool LockFileHeldBy(const std::string& path, uint32_t pid) {
    struct stat info{};
    // lstat agrees with Open's O_NOFOLLOW: a link at the path gives false instead of the target's
    // identity.
    if (pid == 0 || lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Lines such as "1: FLOCK  ADVISORY  WRITE 4242 00:1a:1234 0 EOF".
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, holder, device;
        if (!(fields >> number >> kind)) continue;
        if (kind == "->") fields >> kind;  // a waiter, not a holder
        else if (kind == "FLOCK" && fields >> advisory >> access >> holder >> device) {
            unsigned major = 0, minor = 0;
            unsigned long long inode = 0;
            // The device field holds major and minor in hex and the inode in decimal: "00:1a:1234"
            // gives major 0, minor 26, inode 1234. A match needs the pid, the device and the inode
            // to agree.
            if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) == 3 &&
                holder == std::to_string(pid) && inode == info.st_ino && major == ::major(info.st_dev) &&
                minor == ::minor(info.st_dev))
                return true;
        }
    }
    return false;
}

bool ReadOwnedFile(const std::string& path, size_t maxBytes, std::string& content) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info{};
    bool trusted = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
                   (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && static_cast<size_t>(info.st_size) <= maxBytes;
    // A single read of at most maxBytes; the text is cut to the bytes actually read, and content
    // changes only on success.
    std::string text(maxBytes, '\0');
    // A file that fails any check is not read, so the call returns false just as it does for a
    // failed read.
    ssize_t got = trusted ? ::read(fd, text.data(), maxBytes) : -1;
    ::close(fd);
    if (got < 0) return false;
    text.resize(static_cast<size_t>(got));
    content = text;
    return true;
}
