#include "app/vigilux_main.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/server_run.h"
#include "app/settings_file.h"
#include "base/log.h"
#include "base/version.h"
#include "bus/client_pipe.h"
#include "crypto/decode_file_command.h"
#include "crypto/encode_file_command.h"
#include "events/private_smtp_command.h"
#include "mail/base64.h"
#include "server/config_check.h"

namespace {

constexpr int kDefaultVerbosity = 2;

// Service control arrives with the service issue; until then every service
// operation takes the failure path.
int RunServiceOperation(const CommandLine& commandLine) {
    const std::string serviceLine = ServiceCommandLine(LogVerbosity(), commandLine);
    Log(6, "Service command line: '%s'", serviceLine.c_str());
    LogSystemError(0, "*** FAILED %s", "Quorix Vigilux Service Operation Failed");
    return -1;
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

    switch (commandLine.action) {
        case CommandAction::Version:
            Print("%d.%d.%d\n", kVersionMajor, kVersionMinor, kVersionPatch);
            return 0;
        case CommandAction::Usage:
            Print("%s", UsageText(programName).c_str());
            return 0;
        case CommandAction::MissingValueUsage:
            Print("%s", UsageText(programName).c_str());
            return 1;
        case CommandAction::MissingValueQuiet:
            return 1;
        case CommandAction::Encode:
            Print("%s\n", Base64Encode(commandLine.value).c_str());
            return 0;
        case CommandAction::EncodeFile:
            Print("%s", EncodeFileCommand(commandLine.value).c_str());
            return 0;
        case CommandAction::DecodeFile:
            return DecodeFile(commandLine.value);
        case CommandAction::CheckConfig:
            return CheckConfig();
        case CommandAction::MissingSmtpFile:
            Print("Missing file for private SMTP configuration.\n");
            return 0;
        case CommandAction::SetPrivateSmtp:
            if (SetPrivateSmtpCommand(FreshSettings(), commandLine.value)) NotifyRunningMonitor();
            return 0;
        case CommandAction::RemovePrivateSmtp:
            if (RemovePrivateSmtpCommand(FreshSettings())) NotifyRunningMonitor();
            return 0;
        case CommandAction::ServerRun:
            break;
    }
    if (commandLine.service != ServiceOperation::None) return RunServiceOperation(commandLine);
    return RunServer(commandLine);
}
