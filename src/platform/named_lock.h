#pragma once
// A machine-wide lock known by its name ("QUORIX_<word>_MUTEX"). The system
// drops it when the process ends, however it ends.
//
// POSIX: an exclusive flock on "<name>.lock" in the runtime folder
// (system_dirs.h); the lock belongs to the open file, so it is held per
// CNamedLock object. Windows: the named mutex "Global\<name>"; the lock
// belongs to the thread that took it, which must also give it back.

#include <cstdint>
#include <string>

class CNamedLock {
public:
    CNamedLock() = default;
    ~CNamedLock();
    CNamedLock(const CNamedLock&) = delete;
    CNamedLock& operator=(const CNamedLock&) = delete;

    // Opens the lock, creating it when create is set. POSIX: a link is not
    // followed, only a regular file is taken, and it gets mode 0640 when it
    // is this user's own. False with *error = the system error code
    // (SystemErrorCode(NotFound) when it does not exist and create is false).
    bool Open(const std::string& name, bool create, int* error);
    bool IsOpen() const { return m_handle != -1; }
    // Takes the lock, waiting as long as another holder keeps it.
    bool Lock(int* error);
    // Takes the lock only if nobody holds it; *busy tells a held lock apart
    // from a failure.
    bool TryLock(bool* busy, int* error);
    bool Unlock(int* error);
    void Close();

private:
    intptr_t m_handle = -1;  // the system's object: a descriptor or a HANDLE
    int m_holds = 0;         // Windows: how often this object holds the lock
};

// Whether another process holds the named lock right now (a lock that does
// not exist counts as not held).
bool NamedLockHeldElsewhere(const std::string& name);
// Whether the process holds the named lock right now. POSIX: the system's
// table of file locks. Windows, where a mutex does not tell its owner:
// whether another process holds it at all.
bool NamedLockHeldBy(const std::string& name, uint32_t pid);
