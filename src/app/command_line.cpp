/*
 * Turns the argument list into a CommandLine, builds the usage text, and rebuilds the options an
 * installed service starts with. ParseCommandLine walks the arguments once: options that take a
 * value consume the next argument through the value lambda, and one-shot options return at once
 * through ends. Verbosity and service options are found in two tables, and a later match overrides
 * an earlier one. Numbers that are not plain decimals are still read, and a note records how.
 */
#include "app/command_line.h"

#include <cctype>

#include "base/log.h"
#include "base/text.h"

namespace {

// The first %s is the program, the others the kind of service.
constexpr char kUsageFormat[] =
    "Usage:\n\n%s\n\n%s Service :\n\n"
    "    --install-service : followed by launch command line, install as %s service\n"
    "    --set-parameters-service : followed by launch command line, restart the service with new command line "
    "parameters\n"
    "    --uninstall-service : uninstall %s service\n"
    "    --start-service : starts the %s service\n"
    "    --restart-service : restarts the %s service\n"
    "    --stop-service : stops the %s service\n\n"
    "Remarks :\n"
    "    --install-service and --set-parameters-service MUST be followed by the configuration file\n";

// This list is appended after StringFormat runs, so it is never read as a format.
constexpr char kOptionList[] =
    "\nOptions :\n\n"
    "    -V, --version : prints the version\n"
    "    -h, --help, /? : prints this text\n"
    "    -v, --verbose : log level 5 (the default is 2)\n"
    "    -vv : log level 6\n"
    "    -vvv : log level 7\n"
    "    -vvvv : log level 8\n"
    "    -vvvvv : log level 9\n"
    "    -c, --console : the log also on standard error\n"
    "    -l, --logfile PATH : the log file (default: the LOG folder's quorixvigilux.log)\n"
    "    -L, --logfile-limit-kb KB : the log file's size before it moves to .old (default 500)\n"
    "    -k, --autokill SECONDS : stops the run after that many seconds\n"
    "    --kill : stops the running instance (exit code 2 when none could be stopped)\n"
    "    --encode TEXT : prints the text in Base64\n"
    "    --encode-file PATH : enciphers an XML file into a .qxas file beside it\n"
    "    --decode-file PATH : prints the plain XML of a .qxas file\n"
    "    --check-config : checks the settings, variables.xml and config.qxas (exit code 1 with problems)\n"
    "    --set-private-smtp PATH : stores the site's own SMTP account from the file\n"
    "    --remove-private-smtp : removes the site's own SMTP account\n"
    "    --service : runs as the service (only when the service manager starts the program)\n"
    "\nExit codes : 0 done; 1 a missing option value, an input that is not XML, problems found by\n"
    "    --check-config or --decode-file, or a service command done;\n"
    "    2 a command that failed; -1 (255) a server that could not start or a failed service command\n";

// Whether the text is a plain decimal number (what the value of -k and -L
// should be; anything else is read like atoi).
bool IsDecimal(const std::string& text) {
    // Signs and empty texts are not decimal: "-5" gets a note even though it is read as -5.
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

struct VerbosityOption {
    const char* name;
    int level;
};
// Names are compared exactly, so "-vvvvvv" or "-V5" is an unknown argument.
constexpr VerbosityOption kVerbosityOptions[] = {
    {"-v", 5}, {"--verbose", 5}, {"-vv", 6}, {"-vvv", 7}, {"-vvvv", 8}, {"-vvvvv", 9},
};

struct ServiceOption {
    const char* name;
    ServiceOperation operation;
};
// "--service" only selects the operation, like the others here; parsing goes on after it.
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
        // When i is the last index, nothing is consumed and i stays put. Otherwise i is advanced,
        // so the loop never reads the value as an option: "--encode -h" stores "-h".
        if (i + 1 >= count) return false;
        out = arguments[++i];
        return true;
    };
    auto ends = [&](CommandAction action) {
        // Returns what was parsed so far together with the action: "-v --version" keeps verbosity
        // 5, while "--version -v" never sees the -v.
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
            // The AtoI result is kept even when the text is not decimal: "abc" gives 0 and "7x"
            // gives 7.
            result.autokillSeconds = AtoI(text);
            if (!IsDecimal(text))
                result.notes.push_back(StringFormat("%s: '%s' is not a number of seconds; read as %d", argument.c_str(),
                                                    text.c_str(), result.autokillSeconds));
        } else if (argument == "--kill") {
            result.killRequest = true;
        } else if (argument == "-c" || argument == "--console") {
            result.console = true;
        } else if (argument == "-l" || argument == "--logfile") {
            if (!value(i, result.logFile)) return ends(CommandAction::MissingValueUsage);
            // Set even when the path is empty, so ServiceCommandLine still writes "-l ".
            result.hasLogFile = true;
        } else if (argument == "-L" || argument == "--logfile-limit-kb") {
            if (!value(i, text)) return ends(CommandAction::MissingValueUsage);
            result.logLimitKb = AtoI(text);
            if (!IsDecimal(text))
                result.notes.push_back(StringFormat("%s: '%s' is not a number of kB; read as %d", argument.c_str(),
                                                    text.c_str(), result.logLimitKb));
        } else if (argument == "--encode") {
            // Without a value, these three give the quiet variant, while -k, -l and -L give the
            // usage variant.
            if (!value(i, result.value)) return ends(CommandAction::MissingValueQuiet);
            return ends(CommandAction::Encode);
        } else if (argument == "--encode-file") {
            if (!value(i, result.value)) return ends(CommandAction::MissingValueQuiet);
            return ends(CommandAction::EncodeFile);
        } else if (argument == "--decode-file") {
            if (!value(i, result.value)) return ends(CommandAction::MissingValueQuiet);
            return ends(CommandAction::DecodeFile);
        } else if (argument == "--check-config") {
            // Takes no value, so "--check-config -k" ends here rather than failing on the missing
            // -k value.
            return ends(CommandAction::CheckConfig);
        } else if (argument == "--set-private-smtp") {
            if (!value(i, result.value)) return ends(CommandAction::MissingSmtpFile);
            return ends(CommandAction::SetPrivateSmtp);
        } else if (argument == "--remove-private-smtp") {
            return ends(CommandAction::RemovePrivateSmtp);
        } else {
            // An argument can match in at most one table, since the names differ. known makes the
            // note appear only for arguments that match nowhere, and the comma expressions set
            // both the field and known.
            bool known = false;
            for (const VerbosityOption& option : kVerbosityOptions) {
                if (argument == option.name) result.verbosity = option.level, known = true;
            }
            for (const ServiceOption& option : kServiceOptions) {
                if (argument == option.name) result.service = option.operation, known = true;
            }
            if (!known) result.notes.push_back("ignoring unknown argument '" + argument + "'");
        }
    }
    return result;
}

std::string UsageText(const std::string& programName, const std::string& serviceKind) {
    std::string title = serviceKind;
    // Only the first character is capitalised ("systemd" to "Systemd"); it goes through unsigned
    // char so toupper never gets a negative value.
    if (!title.empty()) title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
    const char* kind = serviceKind.c_str();
    // Seven %s in all: the program, the capitalised title, then kind five times.
    return StringFormat(kUsageFormat, programName.c_str(), title.c_str(), kind, kind, kind, kind, kind) +
           kOptionList;
}

std::string ServiceCommandLine(int verbosity, const CommandLine& commandLine) {
    std::string line;
    // The verbosity level minus four gives the number of v's: 5 gives "-v ", 9 gives "-vvvvv ".
    // Levels outside 5 to 9, such as the default 2, add nothing.
    if (verbosity >= 5 && verbosity <= 9) line = "-" + std::string(static_cast<size_t>(verbosity - 4), 'v') + " ";
    // The path is inserted as given; an empty path yields "-l " followed by a second space.
    if (commandLine.hasLogFile) line += "-l " + commandLine.logFile + " ";
    return line;
}
