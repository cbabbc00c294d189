/*
 * Runs the pass function on its own thread after each period's wait or after a wake, and skips the
 * wait when a pass returns true.
 */
#include "base/pass_thread.h"

#include <utility>

CPassThread::CPassThread(int stackSizeClass, uint32_t periodMs, Pass pass)
    : CThread(stackSizeClass), m_periodMs(periodMs), m_pass(std::move(pass)) {}

CPassThread::~CPassThread() {
    Stop();
}

void CPassThread::Wake() {
    CMutexLocker locker(m_wake.Mutex());
    m_woken = true;
    m_wake.Broadcast();
}

void CPassThread::RequestStop() {
    CThread::RequestStop();
    Wake();
}

uint32_t CPassThread::Run() {
    bool again = false;
    while (!StopRequested()) {
        if (!again) {
            CMutexLocker locker(m_wake.Mutex());
            // Because m_woken is set under this same mutex, a Wake that arrived during the last
            // pass starts the next pass without waiting.
            if (!m_woken && !StopRequested()) m_wake.WaitTimeout(m_periodMs);
            m_woken = false;
            if (StopRequested()) break;
        }
        again = m_pass();
    }
    return 0;
}
