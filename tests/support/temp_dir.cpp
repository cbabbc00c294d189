/*
 * Makes a uniquely named scratch directory from the temporary-directory root and a prefix, hands
 * out paths and file contents below it, and removes the whole tree when the object is destroyed.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/system_dirs.h"

namespace fs = std::filesystem;

CTempDir::CTempDir(const std::string& prefix)
    : m_path(MakeUniqueDirectory(TemporaryDirectoryPath() + "/" + prefix + "-")) {}

CTempDir::~CTempDir() {
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of the destructor; an empty
    // path means there is nothing to remove.
    if (!m_path.empty()) fs::remove_all(m_path, error);
}

std::string CTempDir::Join(const std::string& name) const {
    return m_path + "/" + name;
}

std::string CTempDir::WriteFile(const std::string& name, const std::string& content) const {
    const std::string path = Join(name);
    std::error_code error;
    // Parents of a nested name such as "a/b.txt" are made first; a failure is not reported, and
    // the path comes back either way.
    fs::create_directories(fs::path(path).parent_path(), error);
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

std::string CTempDir::ReadFile(const std::string& name) const {
    std::ifstream in(Join(name), std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened yields nothing to copy, so "" comes back.
    content << in.rdbuf();
    return content.str();
}
