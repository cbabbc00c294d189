/*
 * Replaces a file's content durably on POSIX. mkostemp makes a uniquely named temporary beside the
 * target, and the bytes are written and fsynced. The temporary is then renamed over the target,
 * under the publish lock when one is given. Last, the target's directory is fsynced so the rename
 * survives a crash. Every failure goes through Fail, which reports errno and removes the temporary
 * while it still exists.
 */
#include "platform/durable_file.h"

#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// "a/b/c" gives "a/b", "c" gives "." and "/c" gives "/".
std::string DirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// errno is read first because close and unlink may overwrite it; fd -1 or an empty name means
// there is nothing to release.
DurableWriteStep Fail(DurableWriteStep step, int* error, int fd, const std::string& temporary) {
    int code = errno;
    if (fd >= 0) ::close(fd);
    if (!temporary.empty()) ::unlink(temporary.c_str());
    if (error) *error = code;
    return step;
}

}  // namespace

DurableWriteStep WriteFileDurably(const std::string& path, const void* data, size_t size, FileSharing sharing,
                                  int* error, CDurablePublishLock* publishLock) {
    mode_t mode = 0640;
    switch (sharing) {
        case FileSharing::OwnerOnly: mode = 0600; break;
        case FileSharing::Private: mode = 0640; break;
        case FileSharing::ReadableByAll: mode = 0644; break;
        case FileSharing::OwnerAndGroup: mode = 0660; break;
    }
    // mkostemp replaces the six X's in place, so the name must be a writable, null-terminated
    // buffer, not the string's own storage.
    std::string pattern = path + ".tmpXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = FileFaultDue(FileOperation::Open) ? -1 : mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Fail(DurableWriteStep::Create, error, -1, {});
    const std::string temporary(name.data());
    // mkostemp creates the file with mode 0600; fchmod then sets the chosen mode, which the umask
    // does not narrow.
    if (fchmod(fd, mode) != 0) return Fail(DurableWriteStep::Create, error, fd, temporary);

    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = FileFaultDue(FileOperation::Write) ? -1 : ::write(fd, bytes + done, size - done);
        // A write interrupted by a signal is retried; a write of 0 bytes counts as failure, so the
        // loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail(DurableWriteStep::Write, error, fd, temporary);
        done += static_cast<size_t>(n);
    }
    if (FileFaultDue(FileOperation::Sync) || fsync(fd) != 0) return Fail(DurableWriteStep::Sync, error, fd, temporary);
    if (::close(fd) != 0) return Fail(DurableWriteStep::Sync, error, -1, temporary);
    if (publishLock) publishLock->Lock();
    const bool renamed = RenameFile(temporary, path);
    // Unlock may change errno, so the rename's error is saved here and restored below for Fail to
    // report.
    const int renameError = errno;
    if (publishLock) publishLock->Unlock();
    errno = renameError;
    if (!renamed) return Fail(DurableWriteStep::Rename, error, -1, temporary);

    // The rename is durable only once the directory entry is flushed; the target is already
    // replaced here, so no temporary is removed on failure.
    int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0) return Fail(DurableWriteStep::SyncDirectory, error, dir, {});
    ::close(dir);
    return DurableWriteStep::Done;
}

bool SyncDirectory(const std::string& directory, int* error) {
    int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0) {
        if (error) *error = errno;
        if (dir >= 0) ::close(dir);
        return false;
    }
    ::close(dir);
    return true;
}
