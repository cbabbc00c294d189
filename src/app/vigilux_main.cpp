#include "app/vigilux_main.h"

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/server_run.h"
#include "app/settings_file.h"
#include "base/log.h"
#include "base/version.h"
#include "bus/client_pipe.h"
#include "crypto/encode_file_command.h"
#include "events/private_smtp_command.h"
#include "mail/base64.h"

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
