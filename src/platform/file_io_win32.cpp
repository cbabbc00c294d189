#include "platform/file_io.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstring>

std::FILE* OpenFile(const std::string& path, const char* mode) {
    const bool plus = std::strchr(mode, '+') != nullptr;
    DWORD access = 0;
    DWORD disposition = 0;
    int flags = _O_BINARY | _O_NOINHERIT;
    switch (mode[0]) {
        case 'r': access = GENERIC_READ | (plus ? GENERIC_WRITE : 0); disposition = OPEN_EXISTING;
                  flags |= plus ? _O_RDWR : _O_RDONLY; break;
        case 'w': access = GENERIC_WRITE | (plus ? GENERIC_READ : 0); disposition = CREATE_ALWAYS;
                  flags |= plus ? _O_RDWR : _O_WRONLY; break;
        case 'a': access = GENERIC_WRITE | (plus ? GENERIC_READ : 0); disposition = OPEN_ALWAYS;
                  flags |= _O_APPEND | (plus ? _O_RDWR : _O_WRONLY); break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
    if (FileFaultDue(FileOperation::Open)) return nullptr;
    // Shared for deletion too, so that a cut log can replace the file while
    // another writer holds it open (as a rename does on POSIX); the folder's
    // access list applies to new files; not inherited by programs started.
    HANDLE handle = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
    if (descriptor < 0) {
        CloseHandle(handle);
        SetLastError(ERROR_TOO_MANY_OPEN_FILES);
        return nullptr;
    }
    // The stream reads and writes bytes as they are on the disk.
    std::string streamMode(1, mode[0]);
    if (plus) streamMode += '+';
    streamMode += 'b';
    std::FILE* file = _fdopen(descriptor, streamMode.c_str());
    if (!file) {
        _close(descriptor);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return file;
}

bool WriteToFile(std::FILE* file, const void* data, size_t size) {
    if (FileFaultDue(FileOperation::Write)) return false;
    return std::fwrite(data, 1, size, file) == size;
}

bool RenameFile(const std::string& from, const std::string& to) {
    if (FileFaultDue(FileOperation::Rename)) return false;
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
