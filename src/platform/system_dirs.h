#pragma once
// Where the program keeps its things on this machine.

#include <string>

// The value of an environment variable, or "" when unset.
std::string GetEnvironment(const char* name);
// The machine-wide application data folder: $QUORIX_APPDATA, else /var/lib.
std::string AppDataDirectory();
// The folder of the machine-wide named objects (lock files, the bus socket):
// $QUORIX_RUNTIME_DIR, else /run/quorix when it can be created, else
// /tmp/quorix-run. Created when missing.
std::string RuntimeDirectory();
// $TMPDIR, else /tmp (no trailing separator).
std::string TemporaryDirectoryPath();
// The process's current directory ("" when it cannot be had).
std::string CurrentDirectory();
// Makes the path the process's current directory; false when it cannot.
bool ChangeCurrentDirectory(const std::string& path);
