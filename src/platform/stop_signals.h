#pragma once
// The stop requests from outside. POSIX: the signals SIGINT, SIGTERM, SIGHUP
// and SIGABRT, whose handler only writes one byte to a self-pipe. Windows:
// the console control events (Ctrl+C, Ctrl+Break, close, log-off,
// shut-down), whose handler sets an event. A thread of the program waits
// and takes the normal stop path.
//
// POSIX: the handler stays installed: a signal that arrives twice
// (timeout(1) and some supervisors signal the process and its group) must
// not cut the clean shut-down short. SIGKILL remains for a hung one, and
// abort() still ends the process (it re-raises with the default).
// Windows: another instance asks this one to stop through a named event
// (process.h, StopProcess).

namespace StopSignals {

// Installs the handler. False when it cannot be set up.
bool Install();
// Puts the default handling back.
void Restore();
// Waits until a stop request arrived (1), Interrupt was called (0) or
// timeoutMs passed (0; negative waits without limit); -1 on error.
int Wait(int timeoutMs);
// Wakes a thread blocked in Wait.
void Interrupt();

}  // namespace StopSignals
