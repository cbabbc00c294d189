/*
 * Implements the named lock as an flock on a file named after the lock in the runtime directory.
 * Open opens or creates that file and keeps its descriptor in m_handle; Lock, TryLock and Unlock
 * apply flock to that descriptor, and Close drops it, which also drops a lock held through it.
 * NamedLockHeldElsewhere probes with a short-lived descriptor of its own, and NamedLockHeldBy
 * looks for the holder's pid in /proc/locks. Open must succeed before the lock calls, which
 * otherwise fail with EBADF.
 */
#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/system_dirs.h"

namespace {

// Owner may read and write, group may only read, others get nothing.
constexpr mode_t kLockFileMode = 0640;

// For the name "app" this gives RuntimeDirectory() + "/app.lock".
std::string LockPath(const std::string& name) {
    return RuntimeDirectory() + "/" + name + ".lock";
}

// A blocking LOCK_EX can be cut short by a signal with EINTR; the call is repeated until it
// succeeds or fails for another reason, and errno is left for the caller.
int FlockRetry(int fd, int operation) {
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

CNamedLock::~CNamedLock() {
    Close();
}

bool CNamedLock::Open(const std::string& name, bool create, int* error) {
    Close();
    // A link planted in the runtime directory is never followed, and only a
    // regular file is taken.
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0);
    // O_NONBLOCK keeps open from hanging on a FIFO placed at the path; fstat below then turns it
    // away.
    const int fd = ::open(LockPath(name).c_str(), flags, kLockFileMode);
    if (fd < 0) {
        if (error) *error = errno;
        return false;
    }
    struct stat info{};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // When fstat itself fails, info stays zeroed, so the reported error is EINVAL.
        if (error) *error = S_ISREG(info.st_mode) ? errno : EINVAL;
        ::close(fd);
        return false;
    }
    // Only a file of our own gets its mode set (the umask must not widen or
    // narrow it); one of another user is used as it is.
    if (info.st_uid == geteuid() && (info.st_mode & 07777) != kLockFileMode) fchmod(fd, kLockFileMode);
    m_handle = fd;
    return true;
}

bool CNamedLock::Lock(int* error) {
    const int fd = static_cast<int>(m_handle);
    if (fd < 0 || FlockRetry(fd, LOCK_EX) != 0) {
        if (error) *error = fd < 0 ? EBADF : errno;
        return false;
    }
    return true;
}

bool CNamedLock::TryLock(bool* busy, int* error) {
    const int fd = static_cast<int>(m_handle);
    if (busy) *busy = false;
    if (fd < 0) {
        if (error) *error = EBADF;
        return false;
    }
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) return true;
    // EWOULDBLOCK means another open file description holds the lock; busy tells it apart from
    // real failures, and *error is set in both cases.
    if (errno == EWOULDBLOCK) {
        if (busy) *busy = true;
    }
    if (error) *error = errno;
    return false;
}

bool CNamedLock::Unlock(int* error) {
    const int fd = static_cast<int>(m_handle);
    if (fd < 0 || FlockRetry(fd, LOCK_UN) != 0) {
        if (error) *error = fd < 0 ? EBADF : errno;
        return false;
    }
    return true;
}

// Closing the descriptor releases its flock, so a closed lock is free for others.
void CNamedLock::Close() {
    if (m_handle >= 0) {
        ::close(static_cast<int>(m_handle));
        m_handle = -1;
    }
}

bool NamedLockHeldElsewhere(const std::string& name) {
    // No O_CREAT: a missing file means nobody holds the lock, so the answer is false. Reading is
    // enough for flock.
    int fd = ::open(LockPath(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool held = false;
    // Getting the lock proves it was free; it is given back at once so the probe leaves nothing
    // behind.
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
        FlockRetry(fd, LOCK_UN);
    } else {
        held = errno == EWOULDBLOCK;
    }
    ::close(fd);
    return held;
}

bool NamedLockHeldBy(const std::string& name, uint32_t pid) {
    const std::string path = LockPath(name);
    struct stat info{};
    // lstat is used so a link at the path is not followed; pid 0 never matches.
    if (pid == 0 || lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Lines such as "1: FLOCK  ADVISORY  WRITE 4242 00:1a:1234 0 EOF".
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, advisory, access, holder, device;
        if (!(fields >> number >> kind)) continue;
        // Lines of waiters carry "->" after the number and name no holder.
        if (kind == "->") fields >> kind;  // a waiter, not a holder
        else if (kind == "FLOCK" && fields >> advisory >> access >> holder >> device) {
            unsigned major = 0, minor = 0;
            unsigned long long inode = 0;
            // The device field is major and minor in hex, then the inode in decimal: "00:1a:1234"
            // gives major 0, minor 26, inode 1234. All three must match the lock file together
            // with the pid.
            if (std::sscanf(device.c_str(), "%x:%x:%llu", &major, &minor, &inode) == 3 &&
                holder == std::to_string(pid) && inode == info.st_ino && major == ::major(info.st_dev) &&
                minor == ::minor(info.st_dev))
                return true;
        }
    }
    return false;
}
