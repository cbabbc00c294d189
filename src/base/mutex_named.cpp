#include "base/mutex_named.h"

#include <mutex>

#include "base/log.h"
#include "platform/named_lock.h"
#include "platform/system_error.h"

// The machine-wide lock may belong to the open file rather than to a thread
// (flock), so a recursive mutex in front of it keeps the threads of this
// process apart; the machine-wide lock is taken by the first level and given
// back by the last, both on the same thread.
struct CMutexNamed::Impl {
    CNamedLock file;
    std::recursive_mutex local;
    int depth = 0;  // changed only by the thread holding local
};

namespace {

std::string NameFor(const char* word) {
    return StringFormat("QUORIX_%s_MUTEX", word ? word : "");
}

}  // namespace

CMutexNamed::~CMutexNamed() {
    Close();
    m_name.clear();
}

int CMutexNamed::Create(const char* word) {
    if (m_impl) return 1;
    m_name = NameFor(word);
    auto impl = new Impl;
    int error = 0;
    if (!impl->file.Open(m_name, true, &error)) {
        delete impl;
        LogSystemError(error, "Failed to create CMutexNamed");
        return 1;
    }
    m_impl = impl;
    return 0;
}

int CMutexNamed::Open(const char* word) {
    if (m_impl) return 1;
    m_name = NameFor(word);
    auto impl = new Impl;
    int error = 0;
    if (!impl->file.Open(m_name, false, &error)) {
        delete impl;
        // No such lock: no monitor has created the mutex; not an error.
        if (error != SystemErrorCode(SystemErrorKind::NotFound)) LogSystemError(error, "Failed to create OpenMutex");
        return 1;
    }
    m_impl = impl;
    return 0;
}

int CMutexNamed::Lock() {
    if (!m_impl) return 1;
    m_impl->local.lock();
    if (m_impl->depth == 0) {
        int error = 0;
        if (!m_impl->file.Lock(&error)) {
            m_impl->local.unlock();
            LogSystemError(error, "WaitForSingleObject(m_mutex)");
            return 5;
        }
    }
    ++m_impl->depth;
    return 0;
}

int CMutexNamed::Unlock() {
    if (!m_impl) return 1;
    if (!m_impl->local.try_lock()) {
        LogSystemError(SystemErrorCode(SystemErrorKind::NotOwner), "ReleaseMutex()");
        return 5;
    }
    // try_lock succeeded: this thread holds it (recursively if it owns it).
    if (m_impl->depth == 0) {
        m_impl->local.unlock();
        LogSystemError(SystemErrorCode(SystemErrorKind::NotOwner), "ReleaseMutex()");
        return 5;
    }
    int result = 0;
    if (--m_impl->depth == 0) {
        int error = 0;
        if (!m_impl->file.Unlock(&error)) {
            LogSystemError(error, "ReleaseMutex()");
            result = 5;
        }
    }
    m_impl->local.unlock();  // the try_lock above
    m_impl->local.unlock();  // the Lock being released
    return result;
}

void CMutexNamed::Close() {
    delete m_impl;
    m_impl = nullptr;
}

bool CMutexNamed::IsSet() const {
    return m_impl != nullptr;
}

CMutexNamed& DataFilesMutex() {
    static CMutexNamed* mutex = new CMutexNamed;
    return *mutex;
}

CMutexNamedLocker::CMutexNamedLocker(CMutexNamed& mutex)
    : m_mutex(mutex), m_locked(mutex.IsSet() && mutex.Lock() == 0) {}

CMutexNamedLocker::~CMutexNamedLocker() {
    if (m_locked) m_mutex.Unlock();
}
