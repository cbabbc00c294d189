#include "app/server_run.h"

#include <cstdio>
#include <memory>

#include "app/exit_codes.h"
#include "app/settings_file.h"
#include "app/single_instance.h"
#include "app/stop_request.h"
#include "app/thread_kill.h"
#include "base/files.h"
#include "base/log.h"
#include "base/logger.h"
#include "bus/message.h"
#include "bus/message_internal.h"
#include "platform/heap.h"
#include "platform/system_dirs.h"
#include "platform/system_error.h"
#include "server/alarm_server.h"
#include "server/monitor_metrics.h"

namespace {

constexpr char kLockName[] = ".quorix.vigilux.lock";
constexpr char kLockDirectory[] = "/var/run";
constexpr char kLogFileName[] = "quorixvigilux.log";
constexpr uint32_t kStopPollMs = 1000;
constexpr int kWatchdogPriority = 5;
constexpr int kServerPriority = 2;
// Threads that allocate side by side: the monitor's threads mostly wait, and
// every further heap region would keep its own freed memory.
constexpr int kHeapArenas = 2;

// Writes straight to standard output: the answers of --kill are not log lines.
void WriteStdout(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// Sleeps on the stop condition until the server thread's start-up has ended
// (the condition is also its start-up condition), the thread has ended, or a
// stop was requested. True when the server runs.
bool WaitForStartUp(CAlarm_Server& server) {
    CCondition& stop = StopCondition();
    CMutexLocker locker(stop.Mutex());
    while (server.GetStartUpState() == CAlarm_Server::StartUpState::Pending && server.IsRunning() && !StopFlag())
        stop.WaitTimeout(kStopPollMs);
    return server.GetStartUpState() != CAlarm_Server::StartUpState::Failed && server.IsRunning();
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

int RunServer(const CommandLine& commandLine, const ServerRunHooks& hooks) {
    ResetProgramStop();
    LimitHeapArenas(kHeapArenas);
    // Lock files and the bus live there: a directory that others could have
    // prepared is never used.
    std::string problem;
    const bool runtimeReady = PrepareRuntimeDirectory(problem);
    if (!runtimeReady) ConsoleNote("%s", problem.c_str());
    auto instance = runtimeReady ? std::make_unique<CSingleInstance>(kLockName, kLockDirectory) : nullptr;

    if (commandLine.killRequest) {
        if (instance && instance->AnotherInstanceRunning() && instance->KillOther()) {
            WriteStdout("*** Kill running QuorixVigilux instance ***\n");
            return kExitOk;
        }
        WriteStdout("*** Failed to kill running QuorixVigilux instance ***\n");
        return kExitCommandFailed;
    }
    if (!instance) return kExitFailed;
    if (instance->AnotherInstanceRunning()) {
        Log(5, "*** An Other QuorixVigilux instance is running ***");
        ConsoleNote("another instance is running (runtime directory '%s'): this one ends",
                    instance->RuntimeFolder().c_str());
        return kExitOk;
    }
    if (!instance->Guarded()) {
        // Two monitors on one device server would fire every alarm twice.
        ConsoleNote("cannot take the single-instance lock in '%s' (see the line above): not started",
                    instance->RuntimeFolder().c_str());
        return kExitFailed;
    }
    instance->PublishPid();

    auto server = std::make_unique<CAlarm_Server>();
    CLogger& logger = CLogger::Instance();
    logger.SetConsoleEcho(commandLine.console);
    // A hang-up reloads a service's configuration (its event sinks too, as
    // the service command of a command-line run does); a console run has
    // lost its terminal and stops.
    CAlarm_Server* reloadTarget = hooks.reloadOnHangUp ? server.get() : nullptr;
    CStopSignalWatcher signalWatcher([reloadTarget] {
        if (!reloadTarget) {
            RequestProgramStop();
            return;
        }
        Log(2, "Hang-up signal: reloading the configuration");
        QueueMessage(reloadTarget->MessageQueue(), CMsgServiceVigilux(), nullptr);
    });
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
    if (!logger.Open(logPath)) {
        const int error = LastSystemError();
        LogErrorToConsole("cannot open the log file '%s': %s; the run goes on without a log file",
                          logPath.c_str(), SystemErrorText(error).c_str());
    }
    std::fflush(stdout);

    std::unique_ptr<CThreadKill> watchdog;
    if (commandLine.autokillSeconds > 0) {
        Log(5, "*** AutoKill requested of %d seconds...", commandLine.autokillSeconds);
        watchdog = std::make_unique<CThreadKill>(commandLine.autokillSeconds, RequestProgramStop);
        watchdog->Start(kWatchdogPriority);
    }

    Log(6, "Starting Vigilux Server...");
    server->SetEndCondition(&StopCondition());
    server->SetStartUpCondition(&StopCondition());
    int exitCode = kExitOk;
    if (server->Start(kServerPriority) != CThread::kStarted) {
        LogSystemError(0, "*** FAILED %s", " Vigilux Server run failed");
        exitCode = kExitFailed;
    } else if (!WaitForStartUp(*server) && !StopFlag()) {
        // The thread ends after a failed start-up; its reason names the file.
        server->Wait();
        const std::string reason = server->StartUpError();
        if (reason.empty()) LogSystemError(0, "*** FAILED %s", " Vigilux Server Thread not running");
        LogErrorToConsole("the server could not be started: %s",
                          reason.empty() ? "its thread ended at once" : reason.c_str());
        exitCode = kExitFailed;
    }

    if (exitCode == kExitOk) {
        Log(6, "Running Vigilux Server ...");
        std::unique_ptr<CMetricsListener> metrics = StartMonitorMetrics(*settings, *server);
        if (hooks.running) hooks.running();
        WaitForStop(*server);
        if (hooks.stopping) hooks.stopping();
        metrics.reset();
        Log(7, "Stopping Vigilux Server ...");
        if (server->IsRunning()) {
            server->RequestStop();
            server->Wait();
        }
        // The handlers stay installed until the end; a signal that comes now
        // only asks again for the stop under way, so it is no longer logged
        // after the server's last line.
        signalWatcher.Stop();
        Log(5, "Vigilux Server stopped...");
    }
    logger.FlushAndStop();
    SetMainEnded();

    // Released in this order: watchdog, directory settings, settings, server,
    // single instance (its lock is given back last).
    watchdog.reset();
    directorySettings.reset();
    settings.reset();
    server.reset();
    instance.reset();
    return exitCode;
}
