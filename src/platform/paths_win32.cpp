/*
 * Treats a leading separator or drive prefix such as "C:" as an absolute path.
 */
#include "platform/paths.h"

#include <cctype>

bool IsAbsolutePath(const std::string& path) {
    if (path.empty()) return false;
    if (path[0] == '\\' || path[0] == '/') return true;  // "\\server\share" too
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}
