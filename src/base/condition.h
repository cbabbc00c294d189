#pragma once
// A condition with its own mutex. Waiters lock Mutex(), test their predicate
// and call Wait/WaitTimeout (which return with the mutex held again); wakers
// change the predicate and call Broadcast. Mostly used as an interruptible
// sleep: a worker sleeps its period, RequestStop broadcasts.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/mutex.h"

// Results of condition waits.
constexpr int kWaitSignalled = 0;
constexpr int kWaitTimedOut = 2;
constexpr int kWaitError = 3;

class CCondition {
public:
    CCondition();
    ~CCondition();
    CCondition(const CCondition&) = delete;
    CCondition& operator=(const CCondition&) = delete;

    CMutex& Mutex() { return m_mutex; }
    // The caller holds Mutex() exactly once; it is released while waiting.
    // A time-out leaves the waiter count as it was before the call.
    int Wait();
    int WaitTimeout(uint32_t milliseconds);
    // The same until a point of the steady clock: threads that name the same
    // point wake together, which the kernel serves with one timer.
    int WaitUntil(std::chrono::steady_clock::time_point deadline);
    // Wakes one current waiter, if any.
    void Signal();
    // Wakes every current waiter; 0, or 3 on failure.
    int Broadcast();
    // Threads currently waiting (not yet woken).
    int WaiterCount();

private:
    CMutex m_mutex;
    // Guards the two counts; the wake-ups are handed out like a semaphore's.
    std::mutex m_lock;
    std::condition_variable m_cv;
    int m_waiters = 0;
    int m_wakeups = 0;
};
