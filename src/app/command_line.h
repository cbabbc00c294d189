#pragma once
// The command line: every argument is compared exactly against the option
// table; options that take a value consume the next argument; a one-shot
// option ends the parsing (nothing after it is looked at); anything unknown
// is ignored; a later option overrides an earlier one.

#include <string>
#include <vector>

enum class ServiceOperation {
    None = 0,
    SvcInstall = 1,
    SvcUninstall = 2,
    SvcStart = 3,
    SvcRestart = 4,
    SvcRunAsService = 5,
    SvcStop = 6,
    SvcSetParameters = 7,
};

// What the parsing ended with.
enum class CommandAction {
    ServerRun,          // no one-shot command: a service operation or the server run
    Version,
    Usage,
    Encode,             // value: the text
    EncodeFile,         // value: the path
    DecodeFile,         // value: the path
    CheckConfig,
    SetPrivateSmtp,     // value: the path
    RemovePrivateSmtp,
    MissingValueUsage,  // -k, -l, -L without value: usage, exit code 1
    MissingValueQuiet,  // --encode, --encode-file, --decode-file without value: exit code 1
    MissingSmtpFile,    // --set-private-smtp without value
};

struct CommandLine {
    CommandAction action = CommandAction::ServerRun;
    std::string value;
    int verbosity = -1;  // -1: not given
    int autokillSeconds = 0;
    bool killRequest = false;
    bool console = false;
    bool hasLogFile = false;
    std::string logFile;
    int logLimitKb = 500;
    ServiceOperation service = ServiceOperation::None;
    // Lines for standard error about arguments that are ignored or read
    // otherwise than written: "ignoring unknown argument '-x'", a -k or -L
    // value that is not a number.
    std::vector<std::string> notes;
};

// arguments excludes the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The usage text with the program name in place, the service lines naming
// serviceKind ("systemd", "windows"), then every option, one line each.
std::string UsageText(const std::string& programName, const std::string& serviceKind);

// The options an installed service runs with: the verbosity option that
// reproduces the verbosity ("-v " .. "-vvvvv ", nothing for others), then
// "-l <path> " when a log file was given.
std::string ServiceCommandLine(int verbosity, const CommandLine& commandLine);
