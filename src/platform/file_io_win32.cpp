#include "platform/file_io.h"

#include <windows.h>

#include <cerrno>

std::FILE* OpenFile(const std::string& path, const char* mode) {
    if (FileFaultDue(FileOperation::Open)) return nullptr;
    // Files are not inherited by programs the monitor starts ("N"); the
    // folder's access list applies to new files.
    std::string flags = mode;
    flags += 'N';
    return std::fopen(path.c_str(), flags.c_str());
}

bool WriteToFile(std::FILE* file, const void* data, size_t size) {
    if (FileFaultDue(FileOperation::Write)) return false;
    return std::fwrite(data, 1, size, file) == size;
}

bool RenameFile(const std::string& from, const std::string& to) {
    if (FileFaultDue(FileOperation::Rename)) return false;
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
