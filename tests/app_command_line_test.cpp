// The program's one-shot commands: their exact answers and exit codes.

#include <gtest/gtest.h>

#include "support/program_run.h"

namespace {

// One run: the arguments, the exit code, and the exact standard output and standard error, the
// latter empty unless given.
struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;  // "<usage>" stands for the usage text
    std::string err = "";
};

// The design's usage text, the service being systemd's here; the list of
// every option follows it.
std::string Usage(const std::string& program) {
    // The program path as launched is part of the text. Only this part, up to the options heading,
    // is compared, so the option list may change freely.
    return "Usage:\n\n" + program +
           "\n\nSystemd Service :\n\n"
           "    --install-service : followed by launch command line, install as systemd service\n"
           "    --set-parameters-service : followed by launch command line, restart the service with new "
           "command line parameters\n"
           "    --uninstall-service : uninstall systemd service\n"
           "    --start-service : starts the systemd service\n"
           "    --restart-service : restarts the systemd service\n"
           "    --stop-service : stops the systemd service\n\n"
           "Remarks :\n"
           "    --install-service and --set-parameters-service MUST be followed by the configuration file\n"
           "\nOptions :\n";
}

}  // namespace

TEST(AppCommandLineTest, OneShotAnswersAndExitCodes) {
    const std::string program = ProgramPath("QV_PROGRAM");
    ASSERT_FALSE(program.empty());
    // Version requests win over every other argument, and unknown ones are noted on standard
    // error. An option missing its value exits 1, with the usage text except for the encode
    // options. --kill with no instance to stop exits 2, and -k reads a non-number as 0.
    const Case cases[] = {
        {{"--version"}, 0, "1.3.6\n"},
        {{"-V"}, 0, "1.3.6\n"},
        {{"-v", "--version"}, 0, "1.3.6\n"},
        {{"--version", "-v"}, 0, "1.3.6\n"},
        {{"--bogus", "-vvvvv", "--version", "--kill"}, 0, "1.3.6\n", "QuorixVigilux: ignoring unknown argument '--bogus'\n"},
        {{"--encode", "abc"}, 0, "YWJj\n"},
        {{"--encode", ""}, 0, "\n"},
        {{"--encode", "Quorix:Vigilux?"}, 0, "UXVvcml4OlZpZ2lsdXg/\n"},
        {{"-h"}, 0, "<usage>"},
        {{"--help"}, 0, "<usage>"},
        {{"/?"}, 0, "<usage>"},
        {{"-l"}, 1, "<usage>"},
        {{"--logfile"}, 1, "<usage>"},
        {{"-c", "-k"}, 1, "<usage>"},
        {{"--autokill"}, 1, "<usage>"},
        {{"-L"}, 1, "<usage>"},
        {{"--logfile-limit-kb"}, 1, "<usage>"},
        {{"--encode"}, 1, ""},
        {{"--encode-file"}, 1, ""},
        {{"--set-private-smtp"}, 0, "Missing file for private SMTP configuration.\n"},
        {{"--kill"}, 2, "*** Failed to kill running QuorixVigilux instance ***\n"},
        {{"-x", "--kill", "-k", "abc"}, 2, "*** Failed to kill running QuorixVigilux instance ***\n",
         "QuorixVigilux: ignoring unknown argument '-x'\n"
         "QuorixVigilux: -k: 'abc' is not a number of seconds; read as 0\n"},
    };
    for (const Case& c : cases) {
        std::string all;
        // The arguments joined, to name the case in failure messages.
        for (const auto& a : c.arguments) all += a + " ";
        // A fresh directory for each case, so no run sees another's files.
        CTempDir dir;
        CProgramRun run(program, c.arguments, dir);
        ASSERT_TRUE(run.Started()) << all;
        ASSERT_TRUE(run.WaitEnd(10000)) << all;
        EXPECT_EQ(run.ExitCode(), c.exitCode) << all;
        if (c.out == "<usage>")
            EXPECT_EQ(run.Stdout().rfind(Usage(program), 0), 0u) << all << run.Stdout();
        else
            EXPECT_EQ(run.Stdout(), c.out) << all;
        EXPECT_EQ(run.Stderr(), c.err) << all;
    }
}

TEST(AppCommandLineTest, AnswersReachAPipeOrFileWhole) {
    // An answer longer than the logger's whole queue still arrives whole.
    CTempDir dir;
    const std::string text(100000, 'q');
    CProgramRun run(ProgramPath("QV_PROGRAM"), {"--encode", text}, dir);
    ASSERT_TRUE(run.WaitEnd(10000));
    EXPECT_EQ(run.ExitCode(), 0);
    // Four characters per started group of three bytes, plus the newline: 100000 bytes give 33334
    // * 4 + 1 = 133337.
    EXPECT_EQ(run.Stdout().size(), (text.size() + 2) / 3 * 4 + 1);
}
