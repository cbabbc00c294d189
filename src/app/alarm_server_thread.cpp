/*
 * A thread that keeps its copies of the two settings maps and only waits on its condition until a
 * stop is requested.
 */
#include "app/alarm_server_thread.h"

#include "base/log.h"

namespace {

constexpr int kStackSizeClass = 3;
constexpr uint32_t kPassMs = 1000;

}  // namespace

CAlarmServerThread::CAlarmServerThread() : CThread(kStackSizeClass) {}

CAlarmServerThread::~CAlarmServerThread() {
    Stop();
}

void CAlarmServerThread::RequestStop() {
    CThread::RequestStop();
    // The broadcast is sent under the mutex that Run holds while it checks StopRequested, so the
    // flag is either seen before the wait or the wait is woken.
    CMutexLocker locker(m_wake.Mutex());
    m_wake.Broadcast();
}

uint32_t CAlarmServerThread::Run() {
    Log(7, "Alarm server thread waiting for its stop request");
    CMutexLocker locker(m_wake.Mutex());
    while (!StopRequested()) m_wake.WaitTimeout(kPassMs);
    return 0;
}
