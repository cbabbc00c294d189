#pragma once
// Where the program keeps its things on this machine.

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
// socket): $QUORIX_RUNTIME_DIR, else /run/quorix when it can be created,
// else /tmp/quorix-run. Created when missing. Windows names those objects in
// the system's namespace instead (named_lock.h).
std::string RuntimeDirectory();
// $TMPDIR, else /tmp (Windows: the system's temporary folder); no trailing
// separator.
std::string TemporaryDirectoryPath();
// Creates a new folder that only its owner may use, named prefix followed by
// six random characters. Its path, or "" when it cannot be made.
std::string MakeUniqueDirectory(const std::string& prefix);
// The process's current directory ("" when it cannot be had).
std::string CurrentDirectory();
