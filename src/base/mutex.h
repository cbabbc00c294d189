#pragma once
// Unnamed process-local mutex (recursive, as the program's locks have always
// been) and its scoped locker.

#include <mutex>

// Results of mutex operations.
constexpr int kMutexNoError = 0;
constexpr int kMutexInvalid = 1;
constexpr int kMutexBusy = 3;
constexpr int kMutexError = 5;

class CMutex {
public:
    int Lock();
    int Unlock();
    std::recursive_mutex& Native() { return m_mutex; }

private:
    std::recursive_mutex m_mutex;
};

class CMutexLocker {
public:
    explicit CMutexLocker(CMutex& mutex);
    ~CMutexLocker();
    CMutexLocker(const CMutexLocker&) = delete;
    CMutexLocker& operator=(const CMutexLocker&) = delete;

private:
    bool m_locked;
    CMutex* m_mutex;
};
