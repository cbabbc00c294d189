#pragma once
// Paths, files and directory trees. Paths are byte strings joined with the
// one separator constant below; SplitPath accepts both '/' and '\\'.

#include <string>

constexpr char kPathSeparator = '/';

// Joins directory and name with exactly one separator between them.
std::string JoinPath(const std::string& directory, const std::string& name);
// Creates every directory of the path (the directory part only when isFile).
bool MakeDirs(bool isFile, const std::string& path);
// The absolute directory for a relative one; ends with the separator. A ".."
// with nothing left to remove logs "Bad relative directory request !!!".
std::string ResolvePath(const std::string& base, const std::string& relative);
// False when the path has no separator (directory then empty, name = path).
bool SplitPath(const std::string& path, std::string& directory, std::string& name);
bool FileExists(const std::string& path);
bool CopyFile(const std::string& source, const std::string& destination);
bool CopyTree(const std::string& source, const std::string& destination);
bool DeleteTree(const std::string& directory);
// $TMPDIR or /tmp, ending with the separator.
std::string TempDirectory();
// Reads a whole file; false (content untouched) when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& content);
// The one durable writer: a temporary file in the same directory, synced,
// renamed over the target, directory synced. The target holds either the old
// or the new content, never a torn one. Empty content: logged, false, and
// the target left as it was.
bool FileWrite_NoCache(const std::string& path, const std::string& content);
// Same, with the file mode given (0660 for configuration files).
bool FileWrite_NoCache(const std::string& path, const std::string& content, unsigned mode);
