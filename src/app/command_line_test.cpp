/*
 * Tests ParseCommandLine, UsageText and ServiceCommandLine. A table of argument lists runs through
 * the parser, and each result is compared field by field, covering the order of one-shot options,
 * missing values and loosely read numbers. Further tests check that the last service option wins
 * and that the service line carries only verbosity and log file. Others check that the usage names
 * the program and the capitalised service kind and lists every option. The last test checks the
 * notes written for unknown or non-numeric arguments.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

TEST(CommandLineTest, Options) {
    struct Case {
        std::vector<std::string> arguments;
        CommandAction action;
        int verbosity;
        int autokill;
        bool kill;
        bool console;
        std::string logFile;
        int limitKb;
    };
    // Cases worth tracing: "-c -k" keeps console true, because the missing value returns what was
    // already parsed. "--check-config -k" is CheckConfig, because parsing ends before -k.
    // "--encode -h --help" is Encode, because "-h" is consumed as the value.
    const Case cases[] = {
        {{}, CommandAction::ServerRun, -1, 0, false, false, "", 500},
        {{"-v", "--version"}, CommandAction::Version, 5, 0, false, false, "", 500},
        {{"--version", "-v"}, CommandAction::Version, -1, 0, false, false, "", 500},
        {{"-vvv", "-v"}, CommandAction::ServerRun, 5, 0, false, false, "", 500},
        {{"-vvvvv"}, CommandAction::ServerRun, 9, 0, false, false, "", 500},
        {{"-k", "10", "--kill", "-c"}, CommandAction::ServerRun, -1, 10, true, true, "", 500},
        {{"--autokill", "abc", "-L", "7x"}, CommandAction::ServerRun, -1, 0, false, false, "", 7},
        {{"-l", "/tmp/a.log", "--logfile-limit-kb", "0"}, CommandAction::ServerRun, -1, 0, false, false, "/tmp/a.log", 0},
        {{"--unknown", "-V"}, CommandAction::Version, -1, 0, false, false, "", 500},
        {{"/?"}, CommandAction::Usage, -1, 0, false, false, "", 500},
        {{"-l"}, CommandAction::MissingValueUsage, -1, 0, false, false, "", 500},
        {{"-c", "-k"}, CommandAction::MissingValueUsage, -1, 0, false, true, "", 500},
        {{"--logfile-limit-kb"}, CommandAction::MissingValueUsage, -1, 0, false, false, "", 500},
        {{"--encode"}, CommandAction::MissingValueQuiet, -1, 0, false, false, "", 500},
        {{"--encode-file"}, CommandAction::MissingValueQuiet, -1, 0, false, false, "", 500},
        {{"--decode-file"}, CommandAction::MissingValueQuiet, -1, 0, false, false, "", 500},
        {{"-v", "--decode-file", "-h"}, CommandAction::DecodeFile, 5, 0, false, false, "", 500},
        {{"--check-config", "-k"}, CommandAction::CheckConfig, -1, 0, false, false, "", 500},
        {{"--set-private-smtp"}, CommandAction::MissingSmtpFile, -1, 0, false, false, "", 500},
        {{"--encode", "-h", "--help"}, CommandAction::Encode, -1, 0, false, false, "", 500},
        {{"--remove-private-smtp", "-l"}, CommandAction::RemovePrivateSmtp, -1, 0, false, false, "", 500},
    };
    for (const Case& c : cases) {
        std::string all;
        // The joined arguments only label failure messages.
        for (const auto& a : c.arguments) all += a + " ";
        const CommandLine line = ParseCommandLine(c.arguments);
        EXPECT_EQ(line.action, c.action) << all;
        EXPECT_EQ(line.verbosity, c.verbosity) << all;
        EXPECT_EQ(line.autokillSeconds, c.autokill) << all;
        EXPECT_EQ(line.killRequest, c.kill) << all;
        EXPECT_EQ(line.console, c.console) << all;
        EXPECT_EQ(line.logFile, c.logFile) << all;
        EXPECT_EQ(line.logLimitKb, c.limitKb) << all;
    }
    // The argument consumed as a value is stored verbatim, even when it looks like an option.
    EXPECT_EQ(ParseCommandLine({"--encode", "-h"}).value, "-h");
}

TEST(CommandLineTest, TheLastServiceOptionWins) {
    EXPECT_EQ(ParseCommandLine({"--install-service", "--stop-service"}).service, ServiceOperation::SvcStop);
    EXPECT_EQ(ParseCommandLine({"--service"}).service, ServiceOperation::SvcRunAsService);
}

TEST(CommandLineTest, ServiceCommandLineCarriesVerbosityAndLogFileOnly) {
    // -c, -k 5 and --install-service leave no trace in the service line. The verbosity comes from
    // the first argument, not from line.verbosity.
    const CommandLine line = ParseCommandLine({"-vvv", "-l", "/var/log/a.log", "-c", "-k", "5", "--install-service"});
    EXPECT_EQ(ServiceCommandLine(7, line), "-vvv -l /var/log/a.log ");
    EXPECT_EQ(ServiceCommandLine(2, ParseCommandLine({})), "");
    EXPECT_EQ(ServiceCommandLine(4, ParseCommandLine({})), "");
    // An empty log path still produces "-l" with two spaces after it.
    EXPECT_EQ(ServiceCommandLine(9, ParseCommandLine({"-l", ""})), "-vvvvv -l  ");
}

TEST(CommandLineTest, UsageNamesTheProgramAndTheServiceOfThePlatform) {
    const std::string usage = UsageText("/opt/QuorixVigilux", "systemd");
    // rfind with position 0 equal to 0 means the usage starts with this text.
    EXPECT_EQ(usage.rfind("Usage:\n\n/opt/QuorixVigilux\n\nSystemd Service :\n\n"
                          "    --install-service : followed by launch command line, install as systemd service\n",
                          0),
              0u);
    EXPECT_NE(usage.find("    --install-service and --set-parameters-service MUST be followed by the configuration file\n"),
              std::string::npos);
    EXPECT_EQ(UsageText("x", "windows").rfind("Usage:\n\nx\n\nWindows Service :\n\n", 0), 0u);
    // Every option the parser knows has its line.
    for (const char* option : {"--version", "--help", "--verbose", "-vvvvv", "--console", "--logfile", "--logfile-limit-kb",
                               "--autokill", "--kill", "--encode", "--encode-file", "--decode-file", "--check-config",
                               "--set-private-smtp",
                               "--remove-private-smtp", "--service", "--install-service", "--uninstall-service",
                               "--start-service", "--restart-service", "--stop-service", "--set-parameters-service"})
        EXPECT_TRUE(usage.find(std::string(option) + " ") != std::string::npos ||
                    usage.find(std::string(option) + ",") != std::string::npos)
            << option;
}

TEST(CommandLineTest, NotesOnArgumentsThatAreIgnoredOrReadOtherwise) {
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> notes;
    };
    // "--Kill" is unknown because the compare is exact, "-5" gets a note though it is read as -5,
    // and nothing after --version is looked at.
    const Case cases[] = {
        {{"-c", "-v", "-k", "10", "-L", "20"}, {}},
        {{"-x", "--Kill", "-c"}, {"ignoring unknown argument '-x'", "ignoring unknown argument '--Kill'"}},
        {{"-k", "abc"}, {"-k: 'abc' is not a number of seconds; read as 0"}},
        {{"--autokill", "-5"}, {"--autokill: '-5' is not a number of seconds; read as -5"}},
        {{"-L", "7x"}, {"-L: '7x' is not a number of kB; read as 7"}},
        // Nothing after a one-shot option is looked at.
        {{"--version", "-x"}, {}},
    };
    // Failure messages show only the first argument of each case.
    for (const Case& c : cases) EXPECT_EQ(ParseCommandLine(c.arguments).notes, c.notes) << c.arguments[0];
}
