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
    if (!g_mainEnded) MainEndedCondition().WaitTimeout(static_cast<uint32_t>(timeoutMs));
    return g_mainEnded;
}

CStopSignalWatcher::CStopSignalWatcher() : CThread(1) {}

CStopSignalWatcher::~CStopSignalWatcher() {
    StopSignals::Restore();
    Stop();
}

bool CStopSignalWatcher::Install() {
    if (StopSignals::Install()) return true;
    LogSystemError(0, "Can not install the stop signal handlers");
    return false;
}

void CStopSignalWatcher::RequestStop() {
    CThread::RequestStop();
    StopSignals::Interrupt();
}

uint32_t CStopSignalWatcher::Run() {
    while (!StopRequested()) {
        const int result = StopSignals::Wait(-1);
        if (result == 1) {
            Log(6, "Stop signal received");
            RequestProgramStop();
        } else if (result < 0) {
            break;
        }
    }
    return 0;
}
