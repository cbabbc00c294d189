#include "app/command_line.h"

#include "base/log.h"
#include "base/text.h"

namespace {

constexpr char kUsageFormat[] =
    "Usage:\n\n%s\n\nWindows Service :\n\n"
    "    --install-service : followed by launch command line, install as windows service\n"
    "    --set-parameters-service : followed by launch command line, restart the service with new command line "
    "parameters\n"
    "    --uninstall-service : uninstall windows service\n"
    "    --start-service : starts the windows service\n"
    "    --restart-service : restarts the windows service\n"
    "    --stop-service : stops the windows service\n\n"
    "Remarks :\n"
    "    --install-service and --set-parameters-service MUST be followed by the configuration file\n";

struct VerbosityOption {
    const char* name;
    int level;
};
constexpr VerbosityOption kVerbosityOptions[] = {
    {"-v", 5}, {"--verbose", 5}, {"-vv", 6}, {"-vvv", 7}, {"-vvvv", 8}, {"-vvvvv", 9},
};

struct ServiceOption {
    const char* name;
    ServiceOperation operation;
};
constexpr ServiceOption kServiceOptions[] = {
    {"--install-service", ServiceOperation::SvcInstall},
    {"--uninstall-service", ServiceOperation::SvcUninstall},
    {"--start-service", ServiceOperation::SvcStart},
    {"--restart-service", ServiceOperation::SvcRestart},
    {"--service", ServiceOperation::SvcRunAsService},
    {"--stop-service", ServiceOperation::SvcStop},
    {"--set-parameters-service", ServiceOperation::SvcSetParameters},
};

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine result;
    const size_t count = arguments.size();
    // The value after option i, when there is one.
    auto value = [&](size_t& i, std::string& out) {
        if (i + 1 >= count) return false;
        out = arguments[++i];
        return true;
    };
    auto ends = [&](CommandAction action) {
        result.action = action;
        return result;
    };

    for (size_t i = 0; i < count; ++i) {
        const std::string& argument = arguments[i];
        std::string text;
        if (argument == "-V" || argument == "--version") return ends(CommandAction::Version);
        if (argument == "-h" || argument == "--help" || argument == "/?") return ends(CommandAction::Usage);
        if (argument == "-k" || argument == "--autokill") {
            if (!value(i, text)) return ends(CommandAction::MissingValueUsage);
            result.autokillSeconds = AtoI(text);
        } else if (argument == "--kill") {
            result.killRequest = true;
        } else if (argument == "-c" || argument == "--console") {
            result.console = true;
        } else if (argument == "-l" || argument == "--logfile") {
            if (!value(i, result.logFile)) return ends(CommandAction::MissingValueUsage);
            result.hasLogFile = true;
        } else if (argument == "-L" || argument == "--logfile-limit-kb") {
            if (!value(i, text)) return ends(CommandAction::MissingValueUsage);
            result.logLimitKb = AtoI(text);
        } else if (argument == "--encode") {
            if (!value(i, result.value)) return ends(CommandAction::MissingValueQuiet);
            return ends(CommandAction::Encode);
        } else if (argument == "--encode-file") {
            if (!value(i, result.value)) return ends(CommandAction::MissingValueQuiet);
            return ends(CommandAction::EncodeFile);
        } else if (argument == "--decode-file") {
            if (!value(i, result.value)) return ends(CommandAction::MissingValueQuiet);
            return ends(CommandAction::DecodeFile);
        } else if (argument == "--check-config") {
            return ends(CommandAction::CheckConfig);
        } else if (argument == "--set-private-smtp") {
            if (!value(i, result.value)) return ends(CommandAction::MissingSmtpFile);
            return ends(CommandAction::SetPrivateSmtp);
        } else if (argument == "--remove-private-smtp") {
            return ends(CommandAction::RemovePrivateSmtp);
        } else {
            for (const VerbosityOption& option : kVerbosityOptions) {
                if (argument == option.name) result.verbosity = option.level;
            }
            for (const ServiceOption& option : kServiceOptions) {
                if (argument == option.name) result.service = option.operation;
            }
        }
    }
    return result;
}

std::string UsageText(const std::string& programName) {
    return StringFormat(kUsageFormat, programName.c_str());
}

std::string ServiceCommandLine(int verbosity, const CommandLine& commandLine) {
    std::string line;
    if (verbosity >= 5 && verbosity <= 9) line = "-" + std::string(static_cast<size_t>(verbosity - 4), 'v') + " ";
    if (commandLine.hasLogFile) line += "-l " + commandLine.logFile + " ";
    return line;
}
