#pragma once
// The server run: single-instance check (or --kill), settings, log file,
// optional auto-kill watchdog, the alarm server thread, the wait for a stop,
// and the shut-down in a fixed order. Returns the process exit code: 0, or
// -1 when the server could not be started.

#include "app/command_line.h"

int RunServer(const CommandLine& commandLine);
