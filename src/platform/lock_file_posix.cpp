#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr mode_t kLockFileMode = 0660;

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
    int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
    m_fd = ::open(path.c_str(), flags, kLockFileMode);
    if (m_fd < 0) {
        if (error) *error = errno;
        return false;
    }
    if (create) fchmod(m_fd, kLockFileMode);  // the umask must not narrow it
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
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
