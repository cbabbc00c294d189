#include "platform/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system_dirs.h"

namespace {

constexpr mode_t kLockFileMode = 0660;

std::string LockPath(const std::string& name) {
    return RuntimeDirectory() + "/" + name + ".lock";
}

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
    int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = ::open(LockPath(name).c_str(), flags, kLockFileMode);
    if (fd < 0) {
        if (error) *error = errno;
        return false;
    }
    if (create) fchmod(fd, kLockFileMode);  // the umask must not narrow it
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

void CNamedLock::Close() {
    if (m_handle >= 0) {
        ::close(static_cast<int>(m_handle));
        m_handle = -1;
    }
}

bool NamedLockHeldElsewhere(const std::string& name) {
    int fd = ::open(LockPath(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = false;
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
        FlockRetry(fd, LOCK_UN);
    } else {
        held = errno == EWOULDBLOCK;
    }
    ::close(fd);
    return held;
}
