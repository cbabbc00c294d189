#pragma once
// Whether this process may use a directory: read it (list and enter it) or
// write into it (create files there), as the program's own user.

#include <string>

// True when the path is a directory this process may use that way; false
// with the system's error code otherwise (a path that is no directory gives
// the code for "not a directory").
bool DirectoryAccessible(const std::string& path, bool forWriting, int& error);
