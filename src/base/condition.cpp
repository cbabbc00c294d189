/*
 * Implements CCondition with two counts under m_lock: a waiter registers in m_waiters, a waker
 * moves counts from m_waiters to m_wakeups and notifies, and each woken waiter takes one wake-up.
 * A wake given when nobody is registered is therefore not kept for a later waiter.
 */
#include "base/condition.h"

#include <chrono>

CCondition::CCondition() = default;
CCondition::~CCondition() = default;

// The caller holds m_mutex before and after; it is let go while waiting.
int CCondition::Wait() QV_NO_THREAD_SAFETY_ANALYSIS {
    {
        // The waiter registers before it lets go of m_mutex, so a waker that takes m_mutex after
        // it and changes the predicate already sees it counted.
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_waiters;
    }
    m_mutex.Unlock();
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cv.wait(lock, [this] { return m_wakeups > 0; });
        --m_wakeups;
    }
    // m_mutex is taken again only after m_lock is released, so a waker holding m_mutex while it
    // calls Broadcast, which takes m_lock, cannot deadlock with this thread.
    m_mutex.Lock();
    return kWaitSignalled;
}

int CCondition::WaitTimeout(uint32_t milliseconds) {
    return WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
}

int CCondition::WaitUntil(std::chrono::steady_clock::time_point deadline) QV_NO_THREAD_SAFETY_ANALYSIS {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_waiters;
    }
    m_mutex.Unlock();
    int result = kWaitSignalled;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate form returns false only when the deadline passes with no wake-up to take.
        if (m_cv.wait_until(lock, deadline, [this] { return m_wakeups > 0; })) {
            --m_wakeups;
        } else {
            // No wake-up came: give back our place among the waiters, so a
            // time-out leaves the count as it was.
            --m_waiters;
            result = kWaitTimedOut;
        }
    }
    m_mutex.Lock();
    return result;
}

void CCondition::Signal() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_waiters > 0) {
        --m_waiters;
        ++m_wakeups;
        // All waiters share m_cv, so every one wakes, checks m_wakeups, and only as many as were
        // granted get through.
        m_cv.notify_all();
    }
}

int CCondition::Broadcast() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_waiters > 0) {
        m_wakeups += m_waiters;
        m_waiters = 0;
        m_cv.notify_all();
    }
    return kWaitSignalled;
}

int CCondition::WaiterCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_waiters;
}
