/*
 * Treats a leading '/' or '\\' as an absolute path.
 */
#include "platform/paths.h"

bool IsAbsolutePath(const std::string& path) {
    return !path.empty() && (path[0] == '/' || path[0] == '\\');
}
