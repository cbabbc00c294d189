#pragma once
// Paths, files and directory trees. Paths are byte strings joined with the
// one separator constant below. Relative names read from configuration may
// use '\\' as well: ResolvePath and SplitPath accept both.

#include <string>

#include "platform/durable_file.h"
#include "platform/paths.h"

// Joins directory and name with exactly one separator between them (an
// empty directory gives the name alone).
std::string JoinPath(const std::string& directory, const std::string& name);
// Creates every directory of the path (the directory part only when isFile).
// Directory: true when it exists afterwards. File: true when its directory
// exists (or the path has no directory part).
bool MakeDirs(bool isFile, const std::string& path);
// The absolute directory for a relative one; ends with the separator. An
// absolute relative text (IsAbsolutePath) is returned unchanged, an empty one gives the base
// unchanged, an empty base stands for the current directory. A ".." with
// nothing left to remove logs "Bad relative directory request !!!" and the
// result built so far is returned.
std::string ResolvePath(const std::string& base, const std::string& relative);
// False when the path has no separator (directory then empty, name = path).
// An empty path gives true and leaves both outputs alone.
bool SplitPath(const std::string& path, std::string& directory, std::string& name);
bool FileExists(const std::string& path);
bool CopyFile(const std::string& source, const std::string& destination);
bool CopyTree(const std::string& source, const std::string& destination);
bool DeleteTree(const std::string& directory);
// $TMPDIR or /tmp, ending with the separator.
std::string TempDirectory();
// Reads a whole file; false (content untouched) when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& content);
// Why ReadWholeFile fails for the path, in words ("No such file or
// directory", "Permission denied", "it is a directory"); "" when it can be
// read.
std::string FileReadProblem(const std::string& path);
// The one durable writer: a temporary file in the same directory, synced,
// renamed over the target, directory synced. The target holds either the old
// or the new content, never a torn one. Empty content: logged, false, and
// the target left as it was. New files get FileSharing::Private (0640).
bool FileWrite_NoCache(const std::string& path, const std::string& content);
// Same, with the sharing given (OwnerAndGroup for configuration files) and,
// with publishLock, only the move over the target made under that lock.
bool FileWrite_NoCache(const std::string& path, const std::string& content, FileSharing sharing,
                       CDurablePublishLock* publishLock = nullptr);
