// The program's one-shot commands: their exact answers and exit codes.

#include <gtest/gtest.h>

#include "support/program_run.h"

namespace {

struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;  // "<usage>" stands for the usage text
};

std::string Usage(const std::string& program) {
    return "Usage:\n\n" + program +
           "\n\nWindows Service :\n\n"
           "    --install-service : followed by launch command line, install as windows service\n"
           "    --set-parameters-service : followed by launch command line, restart the service with new "
           "command line parameters\n"
           "    --uninstall-service : uninstall windows service\n"
           "    --start-service : starts the windows service\n"
           "    --restart-service : restarts the windows service\n"
           "    --stop-service : stops the windows service\n\n"
           "Remarks :\n"
           "    --install-service and --set-parameters-service MUST be followed by the configuration file\n";
}

}  // namespace

TEST(AppCommandLineTest, OneShotAnswersAndExitCodes) {
    const std::string program = ProgramPath("QV_PROGRAM");
    ASSERT_FALSE(program.empty());
    const Case cases[] = {
        {{"--version"}, 0, "1.3.6\n"},
        {{"-V"}, 0, "1.3.6\n"},
        {{"-v", "--version"}, 0, "1.3.6\n"},
        {{"--version", "-v"}, 0, "1.3.6\n"},
        {{"--bogus", "-vvvvv", "--version", "--kill"}, 0, "1.3.6\n"},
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
        {{"--kill"}, 0, "*** Failed to kill running QuorixVigilux instance ***\n"},
    };
    for (const Case& c : cases) {
        std::string all;
        for (const auto& a : c.arguments) all += a + " ";
        CTempDir dir;
        CProgramRun run(program, c.arguments, dir);
        ASSERT_TRUE(run.Started()) << all;
        ASSERT_TRUE(run.WaitEnd(10000)) << all;
        EXPECT_EQ(run.ExitCode(), c.exitCode) << all;
        EXPECT_EQ(run.Stdout(), c.out == "<usage>" ? Usage(program) : c.out) << all;
        EXPECT_EQ(run.Stderr(), "") << all;
    }
}

TEST(AppCommandLineTest, AnswersReachAPipeOrFileWhole) {
    // An answer longer than the logger's whole queue still arrives whole.
    CTempDir dir;
    const std::string text(100000, 'q');
    CProgramRun run(ProgramPath("QV_PROGRAM"), {"--encode", text}, dir);
    ASSERT_TRUE(run.WaitEnd(10000));
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(run.Stdout().size(), (text.size() + 2) / 3 * 4 + 1);
}
