#pragma once
// The stop requests from outside. POSIX: the stop signals (SIGINT, SIGTERM,
// SIGABRT) and the hang-up (SIGHUP), whose handler only writes one byte to a
// self-pipe. Windows: the console control events (Ctrl+C, Ctrl+Break,
// close, log-off, shut-down), whose handler sets an event. A thread of the
// program waits and takes the normal stop path.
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
enum class Received { Nothing, Stop, HangUp, Error };
// Waits until a stop signal arrived (Stop), a hang-up (SIGHUP: HangUp),
// Interrupt was called or timeoutMs passed (Nothing; negative waits without
// limit).
Received Wait(int timeoutMs);
// Wakes a thread blocked in Wait.
void Interrupt();

}  // namespace StopSignals
