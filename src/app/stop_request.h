#pragma once
// The process-wide stop of a server run. Every stop source (a stop signal,
// the auto-kill watchdog; under systemd its stop is SIGTERM) sets the stop flag and
// broadcasts the stop condition; the main thread sleeps on that condition,
// which is also the alarm server thread's end condition.

#include <functional>

#include "base/condition.h"
#include "base/thread.h"

bool StopFlag();
CCondition& StopCondition();
// Sets the flag and broadcasts the condition. Not for signal handlers: they
// go through the stop-signal watcher below.
void RequestProgramStop();
// Clears the flag (a new server run in the same process starts afresh).
void ResetProgramStop();

// Set and broadcast when the server run has finished its shut-down.
bool MainEnded();
void SetMainEnded();
// Waits at most timeoutMs for the end of the shut-down (stop sources that
// must not return before it, such as a service's stop request).
bool WaitMainEnded(int timeoutMs);

// Turns the stop signals (SIGINT, SIGTERM, SIGABRT) into RequestProgramStop
// and a hang-up (SIGHUP) into a call of onHangUp, on this thread: the
// handler only wakes it through a pipe. Further signals during the
// shut-down only request the stop again.
class CStopSignalWatcher : public CThread {
public:
    explicit CStopSignalWatcher(std::function<void()> onHangUp);
    // Restores the default handling and stops the thread.
    ~CStopSignalWatcher() override;
    // Installs the handlers; false when they cannot be installed.
    bool Install();
    void RequestStop() override;

protected:
    uint32_t Run() override;

private:
    std::function<void()> m_onHangUp;
};
