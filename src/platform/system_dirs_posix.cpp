/*
 * Chooses the program's folders from environment variables with POSIX fallbacks, and checks the
 * runtime folder before a server uses it. RuntimeDirectory only picks the path and tries to create
 * it. PrepareRuntimeDirectory calls it, looks up the socket group and judges the entry without
 * following links. It then adjusts group and mode through an open descriptor, and each failure
 * leaves one line built by Describe. The remaining functions wrap getenv, setenv, mkdtemp, getcwd
 * and chdir.
 */
#include "platform/system_dirs.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr mode_t kPrivateMode = 0700;
constexpr mode_t kGroupMode = 0750;

// The group's id; false when no such group exists.
bool LookupGroup(const std::string& name, gid_t& gid) {
    // getgrnam_r fails with ERANGE when the buffer is too small for the entry, which counts here
    // as no group.
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return false;
    gid = found->gr_gid;
    return true;
}

std::string Describe(const std::string& path, const std::string& what) {
    return "runtime directory " + path + " " + what +
           "; use a directory of your own (0700), for example by setting QUORIX_RUNTIME_DIR";
}

std::string NotOurs(uid_t owner) {
    return "belongs to uid " + std::to_string(owner) + ", not to this user (uid " + std::to_string(geteuid()) + ")";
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
    std::string path = GetEnvironment("QUORIX_RUNTIME_DIR");
    // The order is QUORIX_RUNTIME_DIR, then /run/quorix for uid 0, then $XDG_RUNTIME_DIR/quorix,
    // then the temporary folder, for example /tmp/quorix-1000 for uid 1000 with TMPDIR unset.
    if (path.empty() && geteuid() == 0) path = "/run/quorix";
    if (path.empty() && !GetEnvironment("XDG_RUNTIME_DIR").empty()) path = GetEnvironment("XDG_RUNTIME_DIR") + "/quorix";
    if (path.empty()) path = TemporaryDirectoryPath() + "/quorix-" + std::to_string(geteuid());
    // An existing entry is left as it is; PrepareRuntimeDirectory judges it.
    mkdir(path.c_str(), kPrivateMode);
    return path;
}

std::string SocketGroupName() {
    return GetEnvironment("QUORIX_SOCKET_GROUP");
}

bool SocketGroupId(uint32_t& gid) {
    const std::string name = SocketGroupName();
    gid_t found = 0;
    if (name.empty() || !LookupGroup(name, found)) return false;
    gid = static_cast<uint32_t>(found);
    return true;
}

bool PrepareRuntimeDirectory(std::string& problem) {
    const std::string path = RuntimeDirectory();
    const std::string groupName = SocketGroupName();
    gid_t gid = 0;
    // A named group that does not exist stops the run here, before the directory is touched.
    if (!groupName.empty() && !LookupGroup(groupName, gid)) {
        problem = "socket group '" + groupName + "' (QUORIX_SOCKET_GROUP) does not exist; create it or unset the variable";
        return false;
    }
    // Opened without following a link, then judged and changed through the
    // descriptor: what is checked is what is changed.
    struct stat info{};
    if (lstat(path.c_str(), &info) != 0) {
        int error = errno;
        // RuntimeDirectory could not make it and said nothing: making it
        // again tells why (no write permission above it, say).
        if (error == ENOENT && mkdir(path.c_str(), kPrivateMode) != 0) error = errno;
        problem = Describe(path, std::string("cannot be created: ") + std::strerror(error));
        return false;
    }
    // lstat rather than stat means a link is refused itself instead of being judged by its target.
    if (S_ISLNK(info.st_mode)) {
        problem = Describe(path, "is a symbolic link");
        return false;
    }
    // Another user's directory may not open for this one at all: its owner
    // is the reason then.
    if (S_ISDIR(info.st_mode) && info.st_uid != geteuid()) {
        problem = Describe(path, NotOurs(info.st_uid));
        return false;
    }
    // O_NOFOLLOW and O_DIRECTORY refuse a link or a non-directory put in place after lstat; fstat
    // then judges the entry actually opened.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
        if (fd >= 0) close(fd);
        problem = Describe(path, "is not a directory");
        return false;
    }
    bool trusted = false;
    // Owner and write bits are checked on the fstat result, which is the entry fchown and fchmod
    // will change.
    if (info.st_uid != geteuid()) {
        problem = Describe(path, NotOurs(info.st_uid));
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = Describe(path, "is writable by group or others");
    } else {
        // Ours: narrowed to what the bus needs (the group may only pass through).
        const mode_t mode = groupName.empty() ? kPrivateMode : kGroupMode;
        // The group is changed only when one is set and differs, and the mode only when it
        // differs. For example, 040700 masked with 07777 is 0700, which passes without a group but
        // needs fchmod to 0750 with one.
        trusted = (groupName.empty() || info.st_gid == gid || fchown(fd, static_cast<uid_t>(-1), gid) == 0) &&
                  ((info.st_mode & 07777) == mode || fchmod(fd, mode) == 0);
        // errno here comes from whichever of fchown or fchmod failed.
        if (!trusted) problem = Describe(path, std::string("cannot be given its mode: ") + std::strerror(errno));
    }
    close(fd);
    return trusted;
}

std::string TemporaryDirectoryPath() {
    std::string value = GetEnvironment("TMPDIR");
    return value.empty() ? std::string("/tmp") : value;
}

std::string MakeUniqueDirectory(const std::string& prefix) {
    std::string pattern = prefix + "XXXXXX";
    // mkdtemp replaces the six X's in place and creates the folder with mode 0700.
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

std::string CurrentDirectory() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        // The buffer doubles from 4096 bytes while getcwd reports ERANGE. The last size tried is 2
        // MiB, since a failure at that size exceeds the 1 MiB limit and gives "".
        if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

bool ChangeCurrentDirectory(const std::string& path) {
    return chdir(path.c_str()) == 0;
}
