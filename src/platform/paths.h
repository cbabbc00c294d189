#pragma once
// The path rules of this system.

#include <string>

// The separator every join writes: '/' on POSIX, '\\' on Windows. Readers
// accept both (configuration written on one system is read on the other).
#if defined(_WIN32)
constexpr char kPathSeparator = '\\';
#else
constexpr char kPathSeparator = '/';
#endif

// What the file name of a program ends with: ".exe" on Windows.
#if defined(_WIN32)
constexpr char kProgramSuffix[] = ".exe";
#else
constexpr char kProgramSuffix[] = "";
#endif

// Whether the path stands on its own, not below a base: a leading
// separator; on Windows also a drive letter ("C:\...", "C:/...") and a
// "\\server\share" path.
bool IsAbsolutePath(const std::string& path);
