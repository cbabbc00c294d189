/*
 * Holds the process-wide stop and main-ended flags with their conditions, and a thread that turns
 * stop signals into a program stop. A stop sets the atomic flag, then broadcasts under the
 * condition's mutex. A waiter that checks StopFlag while holding that mutex therefore cannot miss
 * the change. The watcher thread blocks in StopSignals::Wait until a signal comes or it is
 * interrupted.
 */
#include "app/stop_request.h"

#include <atomic>

#include "base/log.h"
#include "platform/stop_signals.h"

namespace {

std::atomic<bool> g_stopFlag{false};
std::atomic<bool> g_mainEnded{false};

CCondition& MainEndedCondition() {
    static CCondition condition;
    return condition;
}

}  // namespace

bool StopFlag() {
    return g_stopFlag;
}

CCondition& StopCondition() {
    static CCondition condition;
    return condition;
}

void RequestProgramStop() {
    g_stopFlag = true;
    CMutexLocker locker(StopCondition().Mutex());
    StopCondition().Broadcast();
}

void ResetProgramStop() {
    g_stopFlag = false;
    g_mainEnded = false;
}

bool MainEnded() {
    return g_mainEnded;
}

void SetMainEnded() {
    CMutexLocker locker(MainEndedCondition().Mutex());
    g_mainEnded = true;
    MainEndedCondition().Broadcast();
}

bool WaitMainEnded(int timeoutMs) {
    CMutexLocker locker(MainEndedCondition().Mutex());
    // There is one timed wait, and the flag is read again under the mutex. A SetMainEnded during
    // the wait is therefore reported as true.
    if (!g_mainEnded) MainEndedCondition().WaitTimeout(static_cast<uint32_t>(timeoutMs));
    return g_mainEnded;
}

CStopSignalWatcher::CStopSignalWatcher(std::function<void()> onHangUp) : CThread(1), m_onHangUp(std::move(onHangUp)) {}

CStopSignalWatcher::~CStopSignalWatcher() {
    StopSignals::Restore();
    Stop();
}

bool CStopSignalWatcher::Install() {
    if (StopSignals::Install()) return true;
    LogSystemError(0, "Can not install the stop signal handlers");
    return false;
}

// The flag is set first; Interrupt then wakes the blocking Wait(-1) so the loop sees the request
// and ends.
void CStopSignalWatcher::RequestStop() {
    CThread::RequestStop();
    StopSignals::Interrupt();
}

uint32_t CStopSignalWatcher::Run() {
    while (!StopRequested()) {
        const StopSignals::Received received = StopSignals::Wait(-1);
        if (received == StopSignals::Received::Stop) {
            Log(6, "Stop signal received");
            RequestProgramStop();
        } else if (received == StopSignals::Received::HangUp) {
            Log(6, "Hang-up signal received");
            m_onHangUp();
        } else if (received == StopSignals::Received::Error) {
            break;
        }
    }
    return 0;
}
