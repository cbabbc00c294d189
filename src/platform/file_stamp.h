#pragma once
// What tells one version of a file from another without reading it: its
// identity, size and times of change. Two equal stamps name the same bytes
// unless the file was changed again within the file system's time
// granularity; a reader that needs certainty trusts a stamp only when its
// times lie well before the moment the stamp was taken.

#include <cstdint>
#include <cstdio>
#include <string>

struct FileStamp {
    uint64_t device = 0;
    uint64_t file = 0;           // the file's number on its device
    uint64_t size = 0;
    int64_t modifiedNs = 0;      // content changed (ns since the epoch)
    int64_t changedNs = 0;       // content or metadata changed

    bool operator==(const FileStamp&) const = default;
};

// False when the file cannot be looked at (missing, no access).
bool ReadFileStamp(const std::string& path, FileStamp& stamp);
// The same for a file that is open, whatever its name is now; false with
// the system error set.
bool ReadFileStamp(std::FILE* file, FileStamp& stamp);
