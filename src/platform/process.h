#pragma once
// Processes: identity, liveness and termination.

#include <cstdint>
#include <string>

uint32_t CurrentProcessId();
// The running executable's path ("" when it cannot be had).
std::string SelfExecutablePath();
// Whether the process exists and has not ended (a zombie has ended).
bool ProcessAlive(uint32_t pid);
// Whether the process runs this same program (same executable file), so
// that a stale or reused identifier never leads to ending a stranger.
bool ProcessIsThisProgram(uint32_t pid);
// Asks the process to end through its normal stop path (POSIX: SIGTERM), or
// with force ends it at once (SIGKILL; Windows: TerminateProcess).
bool StopProcess(uint32_t pid, bool force, int* error);
// Polls until the process has ended or timeoutMs passed; true when ended.
bool WaitProcessEnd(uint32_t pid, int timeoutMs);
