#include "platform/file_io.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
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
        // Appending only (no FILE_WRITE_DATA): every write goes to the end
        // in one step, as O_APPEND does, so that writers never tear lines.
        case 'a': access = (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA) | (plus ? FILE_GENERIC_READ : 0);
                  disposition = OPEN_ALWAYS;
                  flags |= plus ? _O_RDWR : _O_WRONLY; break;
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
    // Past the stream: the C runtime writes an unbuffered stream's odd last
    // byte on its own, which would let another writer in mid-line.
    if (std::fflush(file) != 0) return false;
    const int descriptor = _fileno(file);
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const unsigned piece = static_cast<unsigned>(std::min<size_t>(size, 1u << 30));
        const int written = _write(descriptor, bytes, piece);
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool RenameFile(const std::string& from, const std::string& to) {
    if (FileFaultDue(FileOperation::Rename)) return false;
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
