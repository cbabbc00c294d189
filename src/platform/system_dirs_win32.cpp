/*
 * Gives the same folder functions with Win32 calls and the CRT environment. The data and temporary
 * folders honour the same variables as on POSIX before asking the system, with fixed fallbacks
 * when the system cannot answer. Bus objects live in the system's namespace, so the socket group
 * functions report none and runtime preparation always succeeds.
 */
#include "platform/system_dirs.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <cstdlib>
#include <random>

namespace {

std::string WithoutTrailingSeparator(std::string path) {
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

}  // namespace

std::string GetEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

void SetEnvironment(const char* name, const std::string& value) {
    _putenv_s(name, value.c_str());
}

void UnsetEnvironment(const char* name) {
    // _putenv_s with an empty value removes the variable.
    _putenv_s(name, "");
}

std::string AppDataDirectory() {
    std::string value = GetEnvironment("QUORIX_APPDATA");
    if (!value.empty()) return value;
    char path[MAX_PATH] = {};
    if (SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return "C:\\ProgramData";
    return path;
}

std::string RuntimeDirectory() {
    std::string value = GetEnvironment("QUORIX_RUNTIME_DIR");
    if (value.empty()) value = TemporaryDirectoryPath() + "\\quorix-run";
    // An existing folder makes CreateDirectoryA fail, which is ignored: the path is returned
    // either way.
    CreateDirectoryA(value.c_str(), nullptr);
    return value;
}

// The pipe and the named objects live in the system's namespace, guarded by
// their own access lists: there is no folder to prepare and no group.
std::string SocketGroupName() {
    return {};
}

bool SocketGroupId(uint32_t&) {
    return false;
}

bool PrepareRuntimeDirectory(std::string&) {
    return true;
}

std::string TemporaryDirectoryPath() {
    std::string value = GetEnvironment("TMPDIR");
    if (!value.empty()) return value;
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(sizeof path, path);
    // GetTempPathA returns the size it needs when the path does not fit, so a length above
    // MAX_PATH means no usable answer.
    if (length == 0 || length > MAX_PATH) return "C:\\Windows\\Temp";
    return WithoutTrailingSeparator(path);
}

std::string MakeUniqueDirectory(const std::string& prefix) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed() ^ GetCurrentProcessId() ^ static_cast<unsigned>(GetTickCount64()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = prefix;
        // Each of the six characters comes from 36 letters and digits, drawn from a generator
        // seeded with the random device, the process id and the tick count.
        for (int i = 0; i < 6; ++i) path += kLetters[random() % (sizeof kLetters - 1)];
        // The folder inherits the access of its parent: the user's own
        // temporary folder in tests.
        if (CreateDirectoryA(path.c_str(), nullptr)) return path;
        // Only a name clash leads to another try, up to 100 tries; any other failure gives "" at
        // once.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
    return {};
}

std::string CurrentDirectory() {
    char path[MAX_PATH * 4] = {};
    const DWORD length = GetCurrentDirectoryA(sizeof path, path);
    // A result as large as the buffer is the size needed rather than a path length, meaning the
    // path did not fit.
    if (length == 0 || length >= sizeof path) return {};
    return path;
}

bool ChangeCurrentDirectory(const std::string& path) {
    return SetCurrentDirectoryA(path.c_str()) != 0;
}
