/*
 * Fills a FileStamp from stat for a path, or from fstat for an open file, which follows the file
 * even after its name is renamed or removed.
 */
#include "platform/file_stamp.h"

#include <sys/stat.h>

namespace {

// For example, 2 s and 5 ns give 2000000005.
int64_t Nanoseconds(const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// st_mtim gives the content change time and st_ctim the metadata or content change time, both to
// the nanosecond.
void TakeStatus(const struct stat& status, FileStamp& stamp) {
    stamp.device = static_cast<uint64_t>(status.st_dev);
    stamp.file = static_cast<uint64_t>(status.st_ino);
    stamp.size = static_cast<uint64_t>(status.st_size);
    stamp.modifiedNs = Nanoseconds(status.st_mtim);
    stamp.changedNs = Nanoseconds(status.st_ctim);
}

}  // namespace

bool ReadFileStamp(const std::string& path, FileStamp& stamp) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return false;
    TakeStatus(status, stamp);
    return true;
}

bool ReadFileStamp(std::FILE* file, FileStamp& stamp) {
    struct stat status {};
    if (fstat(fileno(file), &status) != 0) return false;
    TakeStatus(status, stamp);
    return true;
}
