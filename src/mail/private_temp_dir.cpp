#include "mail/private_temp_dir.h"

#include "base/files.h"
#include "base/log.h"

#include <filesystem>
#include <random>

namespace {

// Tries before giving up on finding an unused name.
constexpr int kNameTries = 16;

}  // namespace

CPrivateTempDir::CPrivateTempDir()
{
    namespace fs = std::filesystem;
    std::random_device random;
    const std::string folder = TempDirectory();
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        const std::string path = JoinPath(folder, StringFormat("quorix-%08x%08x", random(), random()));
        std::error_code error;
        // create_directory fails on an existing name, so another's directory
        // (or link) is never taken over.
        if (!fs::create_directory(path, error))
            continue;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, error);
        if (error) {
            fs::remove(path, error);
            break;
        }
        m_path = path;
        return;
    }
    LogError("Can not create a private temporary directory in '%s'", folder.c_str());
}

CPrivateTempDir::~CPrivateTempDir()
{
    if (m_path.empty())
        return;
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
    if (error)
        LogError("Can not remove temporary directory '%s'", m_path.c_str());
}
