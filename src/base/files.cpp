/*
 * Path and file helpers over std::filesystem and the platform file layer: they join, resolve and
 * split paths, create directory chains, copy and delete files and trees, read whole files and
 * write them durably. Most filesystem calls use the error_code overloads, so failures come back as
 * false returns or are ignored instead of throwing. Parsing accepts both '/' and '\\', while built
 * paths use kPathSeparator. FileWrite_NoCache hands the whole write to WriteFileDurably and turns
 * the step it stopped at into a log line.
 */
#include "base/files.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/log.h"
#include "platform/file_io.h"
#include "platform/system_dirs.h"
#include "platform/system_error.h"

namespace fs = std::filesystem;

namespace {

// This is the sharing mode that the two-argument FileWrite_NoCache passes on.
constexpr FileSharing kDefaultSharing = FileSharing::Private;

// Both separators count here on every platform, not only kPathSeparator.
bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// A missing path or an error gives false instead of throwing.
bool IsDirectory(const std::string& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

void CreateDirectory(const std::string& path) {
    std::error_code error;
    // An existing directory or a failure is ignored; callers check the result with IsDirectory.
    fs::create_directory(path, error);
}

}  // namespace

// With '/' as the separator, "a/" and "//b" give "a/b", because leading separators of the name are
// dropped. An empty directory returns the name unchanged.
std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    std::string joined = directory;
    if (joined.back() != kPathSeparator) joined += kPathSeparator;
    size_t start = 0;
    while (start < name.size() && name[start] == kPathSeparator) ++start;
    joined.append(name, start, std::string::npos);
    return joined;
}

bool MakeDirs(bool isFile, const std::string& path) {
    // The system's separator, and '/' (which Windows takes as well).
    const char separators[] = {kPathSeparator, '/', '\0'};
    // Starting at index 1 skips a leading root separator. For "/a/b/c" this creates "/a" and
    // "/a/b", and failures along the way are ignored.
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] == kPathSeparator || path[i] == '/') CreateDirectory(path.substr(0, i));
    }
    if (!isFile) {
        CreateDirectory(path);
        // Only the final directory's existence decides the result.
        return IsDirectory(path);
    }
    const size_t last = path.find_last_of(separators);
    // A bare file name has no directory to check.
    if (last == std::string::npos) return true;
    // A separator at index 0 means the parent is the root.
    return IsDirectory(last == 0 ? std::string(1, kPathSeparator) : path.substr(0, last));
}

// Example with '/': base "/x/y/" and "../z/./w" give "/x/" after "..", skip ".", and end as
// "/x/z/w/". A relative result always ends with a separator.
std::string ResolvePath(const std::string& base, const std::string& relative) {
    if (IsAbsolutePath(relative)) return relative;
    std::string result = base.empty() ? CurrentDirectory() : base;
    if (relative.empty()) return result;
    if (result.empty() || result.back() != kPathSeparator) result += kPathSeparator;

    size_t start = 0;
    // The condition <= lets the loop handle the part after the last separator; start = end + 1
    // then ends it.
    while (start <= relative.size()) {
        size_t end = start;
        while (end < relative.size() && !IsSeparator(relative[end])) ++end;
        const std::string part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Drop the last directory; the result keeps its trailing separator.
            const size_t previous =
                result.size() >= 2 ? result.rfind(kPathSeparator, result.size() - 2) : std::string::npos;
            if (previous == std::string::npos) {
                LogError("Bad relative directory request !!!");
                return result;
            }
            result.resize(previous + 1);
            continue;
        }
        result += part;
        result += kPathSeparator;
    }
    return result;
}

bool SplitPath(const std::string& path, std::string& directory, std::string& name) {
    // An empty path returns true and leaves both outputs untouched.
    if (path.empty()) return true;
    std::string copy;
    for (size_t i = 0; i < path.size(); ++i) {
        const char c = IsSeparator(path[i]) ? kPathSeparator : path[i];
        // Doubled separators collapse, except at the very start.
        if (c == kPathSeparator && i > 1 && copy.back() == kPathSeparator) continue;
        copy += c;
    }
    const size_t last = copy.rfind(kPathSeparator);
    // Without any separator, the directory is cleared, the name is the whole path and the result
    // is false.
    if (last == std::string::npos) {
        directory.clear();
        name = path;
        return false;
    }
    directory = copy.substr(0, last);
    name = copy.substr(last + 1);
    return true;
}

bool FileExists(const std::string& path) {
    std::error_code error;
    // An empty path is false without asking the filesystem.
    return !path.empty() && fs::exists(path, error);
}

bool CopyFile(const std::string& source, const std::string& destination) {
    std::string content;
    // The whole source is read into memory first, then written in one piece.
    if (!ReadWholeFile(source, content)) return false;
    std::FILE* out = OpenFile(destination, "wb");
    if (!out) return false;
    const bool written = WriteToFile(out, content.data(), content.size());
    // fclose can fail while flushing buffered data, so its result counts as well.
    return std::fclose(out) == 0 && written;
}

bool CopyTree(const std::string& source, const std::string& destination) {
    // Only a missing or non-directory source fails; results from the recursive copies are not
    // checked.
    if (source.empty() || destination.empty() || !IsDirectory(source)) return false;
    CreateDirectory(destination);
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(source, error)) {
        const std::string name = entry.path().filename().string();
        std::error_code typeError;
        if (entry.is_directory(typeError))
            CopyTree(JoinPath(source, name), JoinPath(destination, name));
        else
            CopyFile(JoinPath(source, name), JoinPath(destination, name));
    }
    return true;
}

bool DeleteTree(const std::string& directory) {
    if (directory.empty()) return false;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        const std::string path = JoinPath(directory, entry.path().filename().string());
        std::error_code typeError;
        // A link to a directory is removed as a link and not followed, so the target's content
        // survives.
        if (entry.is_directory(typeError) && !entry.is_symlink(typeError)) {
            DeleteTree(path);
        } else {
            std::error_code removeError;
            if (!fs::remove(path, removeError)) LogSystemError(removeError.value(), "Failed to delete %s", path.c_str());
        }
    }
    std::error_code removeError;
    fs::remove(directory, removeError);
    // Any non-empty argument returns true, whatever the removals did.
    return true;
}

std::string TempDirectory() {
    std::string path = TemporaryDirectoryPath();
    // The trailing separator lets callers append a file name directly.
    if (path.empty() || path.back() != kPathSeparator) path += kPathSeparator;
    return path;
}

bool ReadWholeFile(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    // Opening can succeed for a directory, so directories are refused explicitly.
    if (!in || IsDirectory(path)) return false;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    // content is replaced only on success; on failure it keeps its old value.
    content.swap(data);
    return true;
}

std::string FileReadProblem(const std::string& path) {
    if (IsDirectory(path)) return "it is a directory";
    std::ifstream in(path, std::ios::binary);
    // An empty text means the file opens for reading.
    if (in) return "";
    // The error is read right after the failed open, before any other call can change it.
    const int error = LastSystemError();
    return error ? SystemErrorText(error) : "it cannot be opened";
}

bool FileWrite_NoCache(const std::string& path, const std::string& content) {
    return FileWrite_NoCache(path, content, kDefaultSharing);
}

bool FileWrite_NoCache(const std::string& path, const std::string& content, FileSharing sharing,
                       CDurablePublishLock* publishLock) {
    // Empty content is refused and logged, and nothing is written.
    if (content.empty()) {
        LogError("FileWrite_NoCache %s with size %u", path.c_str(), 0u);
        return false;
    }
    int error = 0;
    // The returned step names where the durable write stopped, and error receives the matching
    // system code.
    switch (WriteFileDurably(path, content.data(), content.size(), sharing, &error, publishLock)) {
        case DurableWriteStep::Done:
            return true;
        case DurableWriteStep::Create:
            LogSystemError(error, "FileWrite_NoCache: can not create file %s", path.c_str());
            return false;
        case DurableWriteStep::Write:
            LogSystemError(error, "FileWrite_NoCache: can not WriteFile to file %s", path.c_str());
            return false;
        case DurableWriteStep::Sync:
            LogSystemError(error, "FileWrite_NoCache: can not flush file %s", path.c_str());
            return false;
        case DurableWriteStep::Rename:
            LogSystemError(error, "FileWrite_NoCache: can not replace file %s", path.c_str());
            return false;
        case DurableWriteStep::SyncDirectory:
            LogSystemError(error, "FileWrite_NoCache: can not flush the directory of %s", path.c_str());
            return false;
    }
    // This is reached only for a step value outside the enumerators handled above.
    return false;
}
