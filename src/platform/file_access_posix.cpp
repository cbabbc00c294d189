/*
 * Checks a directory with stat for existence and type, then with access for permission: write or
 * read, plus search (X_OK) in both cases.
 */
#include "platform/file_access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool DirectoryAccessible(const std::string& path, bool forWriting, int& error) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        error = errno;
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        error = ENOTDIR;
        return false;
    }
    if (access(path.c_str(), (forWriting ? W_OK : R_OK) | X_OK) != 0) {
        error = errno;
        return false;
    }
    error = 0;
    return true;
}
