#include "base/mutex.h"

#include <system_error>

#include "base/log.h"

int CMutex::Lock() {
    try {
        m_mutex.lock();
    } catch (const std::system_error& error) {
        LogSystemError(error.code().value(), "WaitForSingleObject(mutex)");
        return kMutexError;
    }
    return kMutexNoError;
}

int CMutex::Unlock() {
    m_mutex.unlock();
    return kMutexNoError;
}

CMutexLocker::CMutexLocker(CMutex& mutex) : m_locked(mutex.Lock() == kMutexNoError), m_mutex(&mutex) {}

CMutexLocker::~CMutexLocker() {
    if (m_locked && m_mutex->Unlock() != kMutexNoError) LogError("ReleaseMutex()");
}
