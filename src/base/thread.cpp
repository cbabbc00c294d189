#include "base/thread.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/condition.h"
#include "base/log.h"
#include "platform/crash_trap.h"
#include "platform/native_thread.h"

namespace {

constexpr int kNormalPriority = 2;
constexpr int kHighestPriority = 5;

size_t StackBytes(int stackSizeClass) {
    switch (stackSizeClass) {
        case 1: return 0x4000;
        case 2: return 0x10000;
        case 3: return 0x20000;
        case 4: return 0x40000;
        case 5: return 0x100000;
        default: return 0;
    }
}

// Raising a priority needs privileges; say so once, then run at normal.
std::atomic<bool> g_priorityFailureLogged{false};

}  // namespace

struct CThread::Impl {
    int stackSizeClass;
    int priority = kNormalPriority;
    std::atomic<int> stop{0};
    std::atomic<int> started{0};
    std::atomic<bool> bodyDone{false};
    std::atomic<bool> ended{false};
    std::atomic<uint32_t> exitCode{0};
    std::mutex endLock;  // serialises the end-of-thread notification
    CCondition* endCondition = nullptr;
    std::mutex handleLock;  // guards the native handle (start, join)
    NativeThread native;
};

struct ThreadEntry {
    static void Main(void* argument) {
        CThread* thread = static_cast<CThread*>(argument);
        CThread::Impl& impl = *thread->m_impl;
        // A fault in the body, even its stack running over, is reported.
        CCrashTrapThread crashTrap;
        int error = 0;
        if (!NativeThreadSetPriority(impl.priority, &error) && !g_priorityFailureLogged.exchange(true)) {
            Log(6, "Cannot set thread priority: %s (Err %08X)", SystemErrorText(error).c_str(),
                static_cast<unsigned>(error));
        }
        impl.exitCode = thread->Run();
        impl.bodyDone = true;
        std::lock_guard<std::mutex> guard(impl.endLock);
        if (impl.endCondition) {
            CMutexLocker locker(impl.endCondition->Mutex());
            impl.ended = true;
            impl.endCondition->Broadcast();
        }
    }
};

CThread::CThread(int stackSizeClass) : m_impl(std::make_unique<Impl>()) {
    m_impl->stackSizeClass = stackSizeClass;
}

CThread::~CThread() {
    // The derived part is gone here, so only the flag can be set: classes
    // whose RequestStop wakes the body call Stop() in their own destructor.
    if (IsRunning()) m_impl->stop.exchange(1);
    std::lock_guard<std::mutex> guard(m_impl->handleLock);
    NativeThreadJoin(m_impl->native);
}

int CThread::Start(int priority) {
    std::lock_guard<std::mutex> guard(m_impl->handleLock);
    if (m_impl->native.valid || m_impl->bodyDone) return kAlreadyStarted;
    m_impl->priority = std::min(priority, kHighestPriority);
    m_impl->started.exchange(1);
    m_impl->stop.exchange(0);
    int error = 0;
    if (!NativeThreadCreate(m_impl->native, StackBytes(m_impl->stackSizeClass), &ThreadEntry::Main, this,
                            &error)) {
        m_impl->started.exchange(0);
        LogSystemError(error, "Can't create thread");
        return kCreateFailed;
    }
    return kStarted;
}

void CThread::Stop() {
    if (IsRunning()) RequestStop();
    // Joined even when the body has already returned: the thread may still be
    // telling its end condition, which its owner may destroy once this returns.
    Wait();
    m_impl->started.exchange(0);
}

void CThread::RequestStop() {
    m_impl->stop.exchange(1);
}

bool CThread::StopRequested() const {
    return m_impl->stop.load() == 1;
}

bool CThread::IsRunning() const {
    return !m_impl->ended && m_impl->started.load() == 1 && !m_impl->bodyDone;
}

uint32_t CThread::Wait() {
    const bool running = IsRunning();
    // A body that has just returned still leaves a thread to be joined.
    std::lock_guard<std::mutex> guard(m_impl->handleLock);
    if (m_impl->native.valid && !NativeThreadJoin(m_impl->native)) LogError("CThread::Wait error waiting");
    return running ? m_impl->exitCode.load() : 0;
}

void CThread::SetEndCondition(CCondition* condition) {
    std::lock_guard<std::mutex> guard(m_impl->endLock);
    m_impl->endCondition = condition;
}
