#include "base/mutex.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "base/log.h"

namespace {

// A lock misused by its own thread is a fault of the program: it would
// deadlock (or corrupt the mutex) the moment it happens.
[[noreturn]] void MisusedLock(const char* what) {
    // Straight to the console: the logger may be the one holding the lock.
    std::fprintf(stderr, "CMutex: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace

int CMutex::Lock() {
    if (HeldByThisThread()) MisusedLock("a thread took a lock that it already holds");
    try {
        m_mutex.lock();
    } catch (const std::system_error& error) {
        LogSystemError(error.code().value(), "WaitForSingleObject(mutex)");
        return kMutexError;
    }
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return kMutexNoError;
}

int CMutex::Unlock() {
    if (!HeldByThisThread()) MisusedLock("a thread let go of a lock that it does not hold");
    m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_mutex.unlock();
    return kMutexNoError;
}

CMutexLocker::CMutexLocker(CMutex& mutex) : m_locked(mutex.Lock() == kMutexNoError), m_mutex(&mutex) {}

CMutexLocker::~CMutexLocker() {
    if (m_locked && m_mutex->Unlock() != kMutexNoError) LogError("ReleaseMutex()");
}
