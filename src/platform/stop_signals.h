#pragma once
// The stop signals (SIGINT, SIGTERM, SIGABRT) and the hang-up (SIGHUP). The handler only
// writes one byte to a self-pipe; a thread of the program waits on that pipe
// and takes the normal stop path. The handler stays installed: a signal that
// arrives twice (timeout(1) and some supervisors signal the process and its
// group) must not cut the clean shut-down short. SIGKILL remains for a hung
// one, and abort() still ends the process (it re-raises with the default).

namespace StopSignals {

// Installs the handler for the four signals. False when the pipe or a
// handler cannot be set up.
bool Install();
// Puts the four signals back to their default handling.
void Restore();
enum class Received { Nothing, Stop, HangUp, Error };
// Waits until a stop signal arrived (Stop), a hang-up (SIGHUP: HangUp),
// Interrupt was called or timeoutMs passed (Nothing; negative waits without
// limit).
Received Wait(int timeoutMs);
// Wakes a thread blocked in Wait.
void Interrupt();

}  // namespace StopSignals
