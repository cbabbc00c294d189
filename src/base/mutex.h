#pragma once
// Unnamed process-local mutex and its scoped locker, annotated for Clang's
// thread-safety analysis: a member guarded by a mutex and used without it,
// or a function that needs a mutex called without it, shows at compile time.
//
// Not recursive: a thread that takes a lock it already holds, or lets go of
// one it does not hold, ends the program at once with a line that says so
// (instead of a silent deadlock). Code that is called both with and without
// a lock has a "...Locked" variant that requires it.

#include <atomic>
#include <mutex>
#include <thread>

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
    // Whether the calling thread holds the lock now.
    bool HeldByThisThread() const { return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    std::mutex m_mutex;
    // The holder, for the checks: only the holder writes it, so a thread
    // reads its own id here only while it holds the lock.
    std::atomic<std::thread::id> m_owner{};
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
