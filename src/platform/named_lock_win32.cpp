/*
 * Implements the same named lock as a named Windows mutex under GlobalObjectName(name). Open
 * creates or opens the mutex; Lock and TryLock wait on it and count each success in m_holds,
 * Unlock releases once and lowers the count. Close gives back every hold still counted before
 * closing the handle. A mutex belongs to the thread that waited on it, and that thread may take it
 * again, each time adding a hold.
 */
#include "platform/named_lock.h"

#include "platform/win32_support.h"

namespace {

bool Acquired(DWORD wait) {
    // An abandoned mutex (its holder ended without giving it back) is ours.
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

}  // namespace

CNamedLock::~CNamedLock() {
    Close();
}

bool CNamedLock::Open(const std::string& name, bool create, int* error) {
    Close();
    const std::string full = GlobalObjectName(name);
    // Created with no initial owner, so the mutex must still be taken with Lock or TryLock;
    // CreateMutexA also opens one that exists already.
    HANDLE mutex = create ? CreateMutexA(nullptr, FALSE, full.c_str())
                          : OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, full.c_str());
    if (mutex == nullptr) {
        if (error) *error = static_cast<int>(GetLastError());
        return false;
    }
    m_handle = FromHandle(mutex);
    return true;
}

bool CNamedLock::Lock(int* error) {
    if (m_handle == -1 || !Acquired(WaitForSingleObject(AsHandle(m_handle), INFINITE))) {
        if (error) *error = m_handle == -1 ? ERROR_INVALID_HANDLE : static_cast<int>(GetLastError());
        return false;
    }
    // One count per successful wait, as the owning thread's waits nest and each needs its own
    // release.
    ++m_holds;
    return true;
}

bool CNamedLock::TryLock(bool* busy, int* error) {
    if (busy) *busy = false;
    if (m_handle == -1) {
        if (error) *error = ERROR_INVALID_HANDLE;
        return false;
    }
    const DWORD wait = WaitForSingleObject(AsHandle(m_handle), 0);
    if (Acquired(wait)) {
        ++m_holds;
        return true;
    }
    if (wait == WAIT_TIMEOUT) {
        if (busy) *busy = true;
        // A busy mutex is reported as ERROR_ALREADY_EXISTS.
        if (error) *error = ERROR_ALREADY_EXISTS;
    } else if (error) {
        *error = static_cast<int>(GetLastError());
    }
    return false;
}

bool CNamedLock::Unlock(int* error) {
    if (m_handle == -1 || !ReleaseMutex(AsHandle(m_handle))) {
        if (error) *error = m_handle == -1 ? ERROR_INVALID_HANDLE : static_cast<int>(GetLastError());
        return false;
    }
    --m_holds;
    return true;
}

void CNamedLock::Close() {
    if (m_handle == -1) return;
    // The mutex belongs to the thread that took it; give back what this
    // object still holds, so a closed lock is free at once.
    for (; m_holds > 0; --m_holds) ReleaseMutex(AsHandle(m_handle));
    CloseHandle(AsHandle(m_handle));
    m_handle = -1;
}

bool NamedLockHeldElsewhere(const std::string& name) {
    HANDLE mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, GlobalObjectName(name).c_str());
    if (mutex == nullptr) return false;
    const DWORD wait = WaitForSingleObject(mutex, 0);
    // An acquired mutex, abandoned ones included, was free; it is released at once. When the
    // calling thread owns the mutex, this zero wait succeeds, so the lock reads as free here.
    if (Acquired(wait)) ReleaseMutex(mutex);
    CloseHandle(mutex);
    // Only a time-out counts as held.
    return wait == WAIT_TIMEOUT;
}

bool NamedLockHeldBy(const std::string& name, uint32_t pid) {
    // The mutex does not reveal its owner, so any pid other than 0 and this process counts as the
    // holder while the mutex is held.
    return pid != 0 && pid != GetCurrentProcessId() && NamedLockHeldElsewhere(name);
}
