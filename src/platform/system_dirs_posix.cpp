#include "platform/system_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

bool EnsureDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0775) == 0 || errno == EEXIST) {
        struct stat info{};
        return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    return false;
}

}  // namespace

std::string GetEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

void SetEnvironment(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
}

void UnsetEnvironment(const char* name) {
    unsetenv(name);
}

std::string AppDataDirectory() {
    std::string value = GetEnvironment("QUORIX_APPDATA");
    return value.empty() ? std::string("/var/lib") : value;
}

std::string RuntimeDirectory() {
    std::string value = GetEnvironment("QUORIX_RUNTIME_DIR");
    if (!value.empty()) {
        EnsureDirectory(value);
        return value;
    }
    if (EnsureDirectory("/run/quorix")) return "/run/quorix";
    EnsureDirectory("/tmp/quorix-run");
    return "/tmp/quorix-run";
}

std::string TemporaryDirectoryPath() {
    std::string value = GetEnvironment("TMPDIR");
    return value.empty() ? std::string("/tmp") : value;
}

std::string MakeUniqueDirectory(const std::string& prefix) {
    std::string pattern = prefix + "XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

std::string CurrentDirectory() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}
