#pragma once
// A machine-wide mutex shared between processes (platform/named_lock.h). The data-files mutex guards every read and write of the
// configuration and state files, by the monitor and by command-line runs.

#include <string>

class CMutexNamed {
public:
    CMutexNamed() = default;
    ~CMutexNamed();
    CMutexNamed(const CMutexNamed&) = delete;
    CMutexNamed& operator=(const CMutexNamed&) = delete;

    // The name is "QUORIX_<word>_MUTEX". Create: 0 on success, 1 when already
    // created/opened or on failure. Open: 0, or 1 without a log line when no
    // such mutex exists (no monitor runs).
    int Create(const char* word);
    int Open(const char* word);
    // 0 ok, 1 no handle, 5 error. Lock is held by this process's thread that
    // took it; recursive within the process.
    int Lock();
    int Unlock();
    void Close();
    bool IsSet() const;
    const std::string& Name() const { return m_name; }

private:
    struct Impl;
    std::string m_name;
    Impl* m_impl = nullptr;
};

// The process-wide data-files mutex ("VigiluxFiles").
CMutexNamed& DataFilesMutex();

// Scoped lock of a named mutex; does nothing when the mutex has no handle.
class CMutexNamedLocker {
public:
    explicit CMutexNamedLocker(CMutexNamed& mutex);
    ~CMutexNamedLocker();
    CMutexNamedLocker(const CMutexNamedLocker&) = delete;
    CMutexNamedLocker& operator=(const CMutexNamedLocker&) = delete;

private:
    CMutexNamed& m_mutex;
    bool m_locked;
};
