/*
 * POSIX versions of the file_io calls. Each asks FileFaultDue first, so an injected fault returns
 * failure with the error set before the real system call is made.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Only the first letter and a '+' matter; "rb" maps like "r" because 'b' is ignored, and any other
// first letter sets ok to false.
int OpenFlags(const char* mode, bool& ok) {
    ok = true;
    const bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r': return plus ? O_RDWR : O_RDONLY;
        case 'w': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        case 'a': return (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        default: ok = false; return 0;
    }
}

}  // namespace

std::FILE* OpenFile(const std::string& path, const char* mode) {
    bool ok = false;
    const int flags = OpenFlags(mode, ok) | O_CLOEXEC;
    if (!ok) {
        errno = EINVAL;
        return nullptr;
    }
    if (FileFaultDue(FileOperation::Open)) return nullptr;
    // The mode applies only when O_CREAT creates the file, and the umask can still clear bits.
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(kPrivateFileMode));
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, mode);
    // A failed fdopen leaves the descriptor open, so it is closed here, with fdopen's errno kept.
    if (!file) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

bool WriteToFile(std::FILE* file, const void* data, size_t size) {
    if (FileFaultDue(FileOperation::Write)) return false;
    return std::fwrite(data, 1, size, file) == size;
}

bool RenameFile(const std::string& from, const std::string& to) {
    if (FileFaultDue(FileOperation::Rename)) return false;
    return ::rename(from.c_str(), to.c_str()) == 0;
}
