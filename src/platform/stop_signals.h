#pragma once
// The stop signals (SIGINT, SIGTERM, SIGHUP, SIGABRT). The handler only
// resets the four to their default handling (a second signal ends the
// process the hard way) and writes one byte to a self-pipe; a thread of the
// program waits on that pipe and takes the normal stop path.

namespace StopSignals {

// Installs the handler for the four signals. False when the pipe or a
// handler cannot be set up.
bool Install();
// Puts the four signals back to their default handling.
void Restore();
// Waits until a stop signal arrived (1), Interrupt was called (0) or
// timeoutMs passed (0; negative waits without limit); -1 on error.
int Wait(int timeoutMs);
// Wakes a thread blocked in Wait.
void Interrupt();

}  // namespace StopSignals
