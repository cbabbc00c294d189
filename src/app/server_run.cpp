#include "app/server_run.h"

#include <cstdio>
#include <memory>

#include "app/settings_file.h"
#include "app/single_instance.h"
#include "app/stop_request.h"
#include "app/thread_kill.h"
#include "base/files.h"
#include "base/log.h"
#include "base/logger.h"
#include "platform/system_dirs.h"
#include "server/alarm_server.h"
#include "server/monitor_metrics.h"

namespace {

constexpr char kLockName[] = ".quorix.vigilux.lock";
constexpr char kLockDirectory[] = "/var/run";
constexpr char kLogFileName[] = "quorixvigilux.log";
constexpr uint32_t kStopPollMs = 1000;
constexpr int kWatchdogPriority = 5;
constexpr int kServerPriority = 2;

// Writes straight to standard output: the answers of --kill are not log lines.
void WriteStdout(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Sleeps on the stop condition until a stop is requested or the server
// thread has ended on its own.
void WaitForStop(CThread& server) {
    CCondition& stop = StopCondition();
    while (!StopFlag()) {
        CMutexLocker locker(stop.Mutex());
        if (!StopFlag()) stop.WaitTimeout(kStopPollMs);
        if (!server.IsRunning()) break;
    }
}

}  // namespace

int RunServer(const CommandLine& commandLine) {
    ResetProgramStop();
    // Lock files and the bus live there: a directory that others could have
    // prepared is never used.
    std::string problem;
    const bool runtimeReady = PrepareRuntimeDirectory(problem);
    if (!runtimeReady) std::fprintf(stderr, "QuorixVigilux: %s\n", problem.c_str());
    auto instance = runtimeReady ? std::make_unique<CSingleInstance>(kLockName, kLockDirectory) : nullptr;

    if (commandLine.killRequest) {
        if (instance && instance->AnotherInstanceRunning() && instance->KillOther())
            WriteStdout("*** Kill running QuorixVigilux instance ***\n");
        else
            WriteStdout("*** Failed to kill running QuorixVigilux instance ***\n");
        return 0;
    }
    if (!instance) return -1;
    if (instance->AnotherInstanceRunning()) {
        Log(5, "*** An Other QuorixVigilux instance is running ***");
        return 0;
    }
    instance->PublishPid();

    auto server = std::make_unique<CAlarm_Server>();
    CLogger& logger = CLogger::Instance();
    logger.SetConsoleEcho(commandLine.console);
    CStopSignalWatcher signalWatcher;
    if (signalWatcher.Install()) signalWatcher.Start(kServerPriority);

    auto settings = std::make_unique<SettingsMap>();
    ReadSettings(*settings);
    server->SetSettings(*settings);
    auto directorySettings = std::make_unique<SettingsMap>();
    ReadDirectorySettings(*directorySettings);
    server->SetDirectorySettings(*directorySettings);

    const std::string logPath = commandLine.hasLogFile && !commandLine.logFile.empty()
                                    ? commandLine.logFile
                                    : (*settings)["LOG"] + kPathSeparator + kLogFileName;
    logger.SetLimitKb(commandLine.logLimitKb);
    logger.Open(logPath);
    std::fflush(stdout);

    std::unique_ptr<CThreadKill> watchdog;
    if (commandLine.autokillSeconds > 0) {
        Log(5, "*** AutoKill requested of %d seconds...", commandLine.autokillSeconds);
        watchdog = std::make_unique<CThreadKill>(commandLine.autokillSeconds, RequestProgramStop);
        watchdog->Start(kWatchdogPriority);
    }

    Log(6, "Starting Vigilux Server...");
    server->SetEndCondition(&StopCondition());
    int exitCode = 0;
    if (server->Start(kServerPriority) != CThread::kStarted) {
        LogSystemError(0, "*** FAILED %s", " Vigilux Server run failed");
        exitCode = -1;
    } else if (!server->IsRunning() && !StopFlag()) {
        LogSystemError(0, "*** FAILED %s", " Vigilux Server Thread not running");
        exitCode = -1;
    }

    if (exitCode == 0) {
        Log(6, "Running Vigilux Server ...");
        std::unique_ptr<CMetricsListener> metrics = StartMonitorMetrics(*settings, *server);
        WaitForStop(*server);
        metrics.reset();
        Log(7, "Stopping Vigilux Server ...");
        if (server->IsRunning()) {
            server->RequestStop();
            server->Wait();
        }
        Log(5, "Vigilux Server stopped...");
        logger.FlushAndStop();
        SetMainEnded();
    }

    // Released in this order: watchdog, directory settings, settings, server,
    // single instance (its lock is given back last).
    watchdog.reset();
    directorySettings.reset();
    settings.reset();
    server.reset();
    instance.reset();
    return exitCode;
}
