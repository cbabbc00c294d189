#include "base/mutex_named.h"

#include <cerrno>
#include <mutex>

#include "base/files.h"
#include "base/log.h"
#include "platform/lock_file.h"
#include "platform/system_dirs.h"

// flock belongs to the open file, not to a thread, so a recursive mutex in
// front of it keeps the threads of this process apart; the file lock is
// taken by the first level and given back by the last.
struct CMutexNamed::Impl {
    CLockFile file;
    std::recursive_mutex local;
    int depth = 0;  // changed only by the thread holding local
};

namespace {

std::string NameFor(const char* word) {
    return StringFormat("QUORIX_%s_MUTEX", word ? word : "");
}

std::string LockPathFor(const std::string& name) {
    return JoinPath(RuntimeDirectory(), name + ".lock");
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
    if (!impl->file.Open(LockPathFor(m_name), true, &error)) {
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
    if (!impl->file.Open(LockPathFor(m_name), false, &error)) {
        delete impl;
        // No lock file: no monitor has created the mutex; not an error.
        if (error != ENOENT) LogSystemError(error, "Failed to create OpenMutex");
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
        LogSystemError(EPERM, "ReleaseMutex()");
        return 5;
    }
    // try_lock succeeded: this thread holds it (recursively if it owns it).
    if (m_impl->depth == 0) {
        m_impl->local.unlock();
        LogSystemError(EPERM, "ReleaseMutex()");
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
