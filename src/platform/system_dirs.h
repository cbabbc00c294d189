#pragma once
// Where the program keeps its things on this machine.

#include <cstdint>
#include <string>

// The value of an environment variable, or "" when unset.
std::string GetEnvironment(const char* name);
// Sets (replacing) or removes an environment variable of this process.
void SetEnvironment(const char* name, const std::string& value);
void UnsetEnvironment(const char* name);
// The machine-wide application data folder: $QUORIX_APPDATA, else /var/lib
// (Windows: the common application data folder).
std::string AppDataDirectory();
// POSIX: the folder of the machine-wide named objects (lock files, the bus
// socket), chosen as per-user runtime folders are: $QUORIX_RUNTIME_DIR, else
// /run/quorix for root (the service), else $XDG_RUNTIME_DIR/quorix, else
// quorix-<uid> in the temporary folder ($TMPDIR, else /tmp). Created (0700)
// when missing; not checked here. Windows
// names those objects in the system's namespace instead (named_lock.h).
std::string RuntimeDirectory();
// The group allowed on the bus besides the owner: $QUORIX_SOCKET_GROUP
// ("" when unset: the owner alone).
std::string SocketGroupName();
// The socket group's id; false when none is set or it does not exist.
bool SocketGroupId(uint32_t& gid);
// Makes the runtime directory ready for a server run: created when missing,
// 0700 (0750 and owned by the socket group when one is set), then trusted
// only when lstat shows a directory, not a link, owned by this user and not
// writable by group or others. False with one line that says what is wrong,
// where, and what to do. Always true on Windows (no such directory).
bool PrepareRuntimeDirectory(std::string& problem);
// $TMPDIR, else /tmp (Windows: the system's temporary folder); no trailing
// separator.
std::string TemporaryDirectoryPath();
// Creates a new folder that only its owner may use, named prefix followed by
// six random characters. Its path, or "" when it cannot be made.
std::string MakeUniqueDirectory(const std::string& prefix);
// The process's current directory ("" when it cannot be had).
std::string CurrentDirectory();
// Makes the path the process's current directory; false when it cannot.
bool ChangeCurrentDirectory(const std::string& path);
