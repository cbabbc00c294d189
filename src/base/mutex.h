#pragma once
// Unnamed process-local mutex (recursive, as the program's locks have always
// been) and its scoped locker, annotated for Clang's thread-safety analysis:
// a member guarded by a mutex and used without it, or a function that needs
// a mutex called without it, shows at compile time.

#include <mutex>

#include "platform/compiler.h"

// Results of mutex operations.
constexpr int kMutexNoError = 0;
constexpr int kMutexInvalid = 1;
constexpr int kMutexBusy = 3;
constexpr int kMutexError = 5;

class QV_CAPABILITY("mutex") CMutex {
public:
    int Lock() QV_ACQUIRE();
    int Unlock() QV_RELEASE();
    std::recursive_mutex& Native() { return m_mutex; }

private:
    std::recursive_mutex m_mutex;
};

class QV_SCOPED_CAPABILITY CMutexLocker {
public:
    explicit CMutexLocker(CMutex& mutex) QV_ACQUIRE(mutex);
    ~CMutexLocker() QV_RELEASE();
    CMutexLocker(const CMutexLocker&) = delete;
    CMutexLocker& operator=(const CMutexLocker&) = delete;

private:
    bool m_locked;
    CMutex* m_mutex;
};
