/*
 * Checks a directory by its attributes. For writing it also creates a probe file, because the
 * attributes say nothing about what the access lists allow.
 */
#include "platform/file_access.h"

#include <windows.h>

#include <string>

bool DirectoryAccessible(const std::string& path, bool forWriting, int& error) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = ERROR_DIRECTORY;
        return false;
    }
    if (forWriting) {
        // The access lists decide: a probe file that goes when it is closed.
        const std::string probe = path + "\\.qv-write-probe-" + std::to_string(GetCurrentProcessId());
        HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            error = static_cast<int>(GetLastError());
            return false;
        }
        CloseHandle(file);
    }
    error = 0;
    return true;
}
