/*
 * Helpers for tests under Wine: maps build-machine paths onto drive Z: and reads files whole as
 * bytes.
 */
#include "support/windows_test_files.h"

#include <fstream>
#include <iterator>

std::string WineVisiblePath(std::string path) {
    // Only absolute paths change: "/work/a.txt" becomes "Z:\work\a.txt".
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
        for (char& c : path)
            if (c == '/') c = '\\';
    }
    return path;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
