#pragma once
// The server run: single-instance check (or --kill), settings, log file,
// optional auto-kill watchdog, the alarm server thread, the wait for a stop,
// and the shut-down in a fixed order. Returns the process exit code
// (exit_codes.h): 0; 2 for a --kill that found nothing to stop or failed; -1
// when the server could not be started, with one line on standard error
// that names the file and the cause.

#include <functional>

#include "app/command_line.h"

// What a run under a service manager adds to a console run.
struct ServerRunHooks {
    // A hang-up signal reloads the configuration instead of stopping.
    bool reloadOnHangUp = false;
    // Called once the server runs (its configuration loaded), and when the
    // stop begins.
    std::function<void()> running;
    std::function<void()> stopping;
};

int RunServer(const CommandLine& commandLine, const ServerRunHooks& hooks = {});
