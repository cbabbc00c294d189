#include "app/vigilux_main.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/exit_codes.h"
#include "app/server_run.h"
#include "app/settings_file.h"
#include "app/vigilux_win_service.h"
#include "base/guarded_main.h"
#include "base/log.h"
#include "base/version.h"
#include "bus/client_pipe.h"
#include "crypto/decode_file_command.h"
#include "crypto/encode_file_command.h"
#include "events/private_smtp_command.h"
#include "mail/base64.h"
#include "platform/service_manager.h"
#include "server/config_check.h"

namespace {

constexpr int kDefaultVerbosity = 2;
constexpr char kServiceDone[] = "Quorix Vigilux Service Operation Successful\n";

// A service command, or the service run itself (which runs this entry
// point again with the service's stored options).
int RunServiceOperation(const CommandLine& commandLine) {
    const std::string serviceLine = ServiceCommandLine(LogVerbosity(), commandLine);
    Log(6, "Service command line: '%s'", serviceLine.c_str());
    // The service's run is the entry point again, crash reports included.
    CVigiluxWinService service([](int argc, char** argv) { return GuardedMain(VigiluxMain, argc, argv); });
    const bool done = service.Execute(commandLine.service, serviceLine);
    const std::string failure =
        StringFormat("*** FAILED %s: %s", "Quorix Vigilux Service Operation Failed", service.FailureReason().c_str());
    if (commandLine.service == ServiceOperation::SvcRunAsService) {
        // The service's run has stopped the logger by now: the outcome goes
        // straight to the service's output (the journal).
        std::fputs(done ? kServiceDone : (failure + "\n").c_str(), done ? stdout : stderr);
        return done ? kExitServiceDone : kExitFailed;
    }
    if (!done) {
        LogError("%s", failure.c_str());
        return kExitFailed;
    }
    Print("%s", kServiceDone);
    return kExitServiceDone;
}

// What a run as the service adds: reload on a hang-up, and the reports to
// the service manager.
ServerRunHooks ServiceHooks() {
    ServerRunHooks hooks;
    CWinService* service = CWinService::Current();
    if (!service) return hooks;
    hooks.reloadOnHangUp = true;
    hooks.running = [service] { service->ReportRunning(); };
    hooks.stopping = [service] { service->ReportStopping(); };
    return hooks;
}

// Exit codes of the configuration tools: 1 when the file or configuration
// has a problem, as configuration checkers of other daemons do.
constexpr int kToolProblem = 1;

int DecodeFile(const std::string& path) {
    std::string output;
    const bool decoded = DecodeFileCommand(path, output);
    if (decoded) {
        Print("%s", output.c_str());
        return 0;
    }
    // The reason goes to standard error, never into a file the plain text is sent to.
    std::fputs(output.c_str(), stderr);
    return kToolProblem;
}

int CheckConfig() {
    SettingsMap settings;
    ReadSettings(settings);
    const std::vector<ConfigProblem> problems = CheckConfiguration(settings);
    for (const ConfigProblem& problem : problems) Print("%s\n", ProblemLine(problem).c_str());
    if (problems.empty()) {
        Print("configuration OK (%s, %s)\n", settings["CFG"].c_str(), settings["DATA"].c_str());
        return 0;
    }
    Print("%zu problem%s found\n", problems.size(), problems.size() == 1 ? "" : "s");
    return kToolProblem;
}

// The private SMTP commands read the settings files on their own.
SettingsMap FreshSettings() {
    SettingsMap settings;
    ReadSettings(settings);
    return settings;
}

}  // namespace

int VigiluxMain(int argc, char** argv) {
    SetLogVerbosity(kDefaultVerbosity);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    const std::string programName = argc > 0 && argv[0] ? argv[0] : "QuorixVigilux";

    const CommandLine commandLine = ParseCommandLine(arguments);
    if (commandLine.verbosity >= 0) SetLogVerbosity(commandLine.verbosity);

    for (const std::string& note : commandLine.notes) ConsoleNote("%s", note.c_str());

    switch (commandLine.action) {
        case CommandAction::Version:
            Print("%d.%d.%d\n", kVersionMajor, kVersionMinor, kVersionPatch);
            return kExitOk;
        case CommandAction::Usage:
            Print("%s", UsageText(programName, ServiceManagerKind()).c_str());
            return kExitOk;
        case CommandAction::MissingValueUsage:
            Print("%s", UsageText(programName, ServiceManagerKind()).c_str());
            return kExitUsage;
        case CommandAction::MissingValueQuiet:
            return kExitUsage;
        case CommandAction::Encode:
            Print("%s\n", Base64Encode(commandLine.value).c_str());
            return kExitOk;
        case CommandAction::EncodeFile: {
            EncodeFileOutcome outcome;
            Print("%s", EncodeFileCommand(commandLine.value, &outcome).c_str());
            if (outcome == EncodeFileOutcome::NotXml) return kExitUsage;
            return outcome == EncodeFileOutcome::Encoded ? kExitOk : kExitCommandFailed;
        }
        case CommandAction::DecodeFile:
            return DecodeFile(commandLine.value);
        case CommandAction::CheckConfig:
            return CheckConfig();
        case CommandAction::MissingSmtpFile:
            Print("Missing file for private SMTP configuration.\n");
            return kExitOk;
        case CommandAction::SetPrivateSmtp:
            if (!SetPrivateSmtpCommand(FreshSettings(), commandLine.value)) return kExitCommandFailed;
            NotifyRunningMonitor();
            return kExitOk;
        case CommandAction::RemovePrivateSmtp:
            if (!RemovePrivateSmtpCommand(FreshSettings())) return kExitCommandFailed;
            NotifyRunningMonitor();
            return kExitOk;
        case CommandAction::ServerRun:
            break;
    }
    if (commandLine.service != ServiceOperation::None) return RunServiceOperation(commandLine);
    return RunServer(commandLine, ServiceHooks());
}
