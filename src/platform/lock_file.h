#pragma once
// A machine-wide lock: an exclusive flock on a file. The lock belongs to the
// open file, so it is held per CLockFile object (not per thread) and the
// system drops it when the process ends, however it ends.

#include <cstddef>
#include <cstdint>
#include <string>

class CLockFile {
public:
    CLockFile() = default;
    ~CLockFile();
    CLockFile(const CLockFile&) = delete;
    CLockFile& operator=(const CLockFile&) = delete;

    // Opens the file, creating it (mode 0640) when create is set. A link is
    // not followed and only a regular file is taken; the mode is set only on
    // a file of this user. False with *error = errno (ENOENT when it does
    // not exist and create is false).
    bool Open(const std::string& path, bool create, int* error);
    bool IsOpen() const { return m_fd >= 0; }
    // Takes the lock, waiting as long as another holder keeps it.
    bool Lock(int* error);
    // Takes the lock only if nobody holds it; *busy tells a held lock apart
    // from a failure.
    bool TryLock(bool* busy, int* error);
    bool Unlock(int* error);
    void Close();
    // Replaces the file's content (used for the identifier file).
    bool WriteContent(const std::string& content, int* error);

private:
    int m_fd = -1;
};

// Whether another process holds the lock of the file at path right now (an
// absent file counts as not held). Probes with a separate open file.
bool LockFileHeldElsewhere(const std::string& path);
// Whether the process holds the lock of the file at path right now (the
// system's table of file locks).
bool LockFileHeldBy(const std::string& path, uint32_t pid);
// Reads a small file only when it is a regular file (not a link) of this
// user, not writable by group or others, of at most maxBytes.
bool ReadOwnedFile(const std::string& path, size_t maxBytes, std::string& content);
