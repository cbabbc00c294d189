// Server runs of the program: the single instance, --kill, -k, the stop
// signals, the console echo and the log file.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/named_lock.h"
#include "platform/process.h"
#include "platform/system_dirs.h"
#include "support/program_run.h"

namespace {

// Milliseconds allowed for a server to report that it is running, and for a run to end.
constexpr int kStartMs = 10000;
constexpr int kEndMs = 10000;
// Lines the server writes to standard error when it starts and when it has stopped; the tests wait
// on them.
const char kRunning[] = "Running Vigilux Server ...";
const char kStopped[] = "Vigilux Server stopped...";

std::string Program() {
    return ProgramPath("QV_PROGRAM");
}

// A server run ends at once without its variables catalogue; an empty one
// keeps it running.
void WriteCatalogue(const CTempDir& dir, const std::string& dataDirectory = "data") {
    dir.WriteFile(dataDirectory + "/variables.xml", "<variables/>\n");
}

}  // namespace

TEST(AppInstanceTest, SecondInstanceEndsAndKillStopsTheFirst) {
    CTempDir dir;
    WriteCatalogue(dir);
    CProgramRun first(Program(), {"-c", "-vv"}, dir);
    // Waiting for the running line makes sure the first run holds the single-instance lock before
    // the others start.
    ASSERT_TRUE(first.WaitForStderr(kRunning, kStartMs)) << first.Stderr();

    // At -v a second run reports that another instance is running and exits 0, while the first
    // keeps running.
    CProgramRun second(Program(), {"-v"}, dir);
    ASSERT_TRUE(second.WaitEnd(kEndMs));
    EXPECT_EQ(second.ExitCode(), 0);
    EXPECT_NE(second.Stderr().find("*** An Other QuorixVigilux instance is running ***"), std::string::npos);
    EXPECT_FALSE(first.Ended());

    // At the default verbosity one note says why nothing started.
    CProgramRun third(Program(), {}, dir);
    ASSERT_TRUE(third.WaitEnd(kEndMs));
    EXPECT_EQ(third.ExitCode(), 0);
    EXPECT_EQ(third.Stderr(), "QuorixVigilux: another instance is running (runtime directory '" + dir.Join("run") +
                                  "'): this one ends\n");

    CProgramRun killer(Program(), {"--kill"}, dir);
    ASSERT_TRUE(killer.WaitEnd(kEndMs));
    EXPECT_EQ(killer.ExitCode(), 0);
    EXPECT_EQ(killer.Stdout(), "*** Kill running QuorixVigilux instance ***\n");
    ASSERT_TRUE(first.WaitEnd(kEndMs));
    // It went through its normal stop path.
    EXPECT_EQ(first.ExitCode(), 0);
    EXPECT_NE(first.Stderr().find(kStopped), std::string::npos);
    // The identifier file is removed on the way out.
    EXPECT_FALSE(std::filesystem::exists(dir.Join("run/QUORIX_.quorix.vigilux.lock_PID")));

    // The instance is gone: a new run starts.
    CProgramRun again(Program(), {"-c", "-vv", "-k", "1"}, dir);
    ASSERT_TRUE(again.WaitEnd(kEndMs));
    EXPECT_NE(again.Stderr().find(kRunning), std::string::npos);
}

// The program must not signal a process just because the identifier file names it. Here the lock
// is held by the test and the identifier names a sleep process, so --kill exits 2 and the sleep is
// still alive.
TEST(AppInstanceTest, KillNeverSignalsAStranger) {
    CTempDir dir;
    // A process that is not this program, named by the identifier file while
    // the lock is held (as if by a running instance).
    CChildProcess stranger;
    CChildProcess::Options options;
    options.arguments = {"30"};
    ASSERT_TRUE(stranger.Start("/bin/sleep", options, nullptr));
    std::filesystem::create_directories(dir.Join("run"));
    // Places the test's own lock in this directory's run folder, next to the identifier file
    // written below.
    SetEnvironment("QUORIX_RUNTIME_DIR", dir.Join("run"));
    CNamedLock lock;
    ASSERT_TRUE(lock.Open("QUORIX_.quorix.vigilux.lock_SINGLEMUTEX", true, nullptr));
    ASSERT_TRUE(lock.Lock(nullptr));
    dir.WriteFile("run/QUORIX_.quorix.vigilux.lock_PID", std::to_string(stranger.Pid()) + "\n");

    CProgramRun killer(Program(), {"--kill"}, dir);
    ASSERT_TRUE(killer.WaitEnd(kEndMs));
    EXPECT_EQ(killer.ExitCode(), 2);
    EXPECT_EQ(killer.Stdout(), "*** Failed to kill running QuorixVigilux instance ***\n");
    EXPECT_FALSE(stranger.WaitEnd(200));
    EXPECT_TRUE(ProcessAlive(stranger.Pid()));
}

// -k 1 ends the run through the normal stop: both auto-kill messages and the stop line appear, and
// the exit code is 0.
TEST(AppInstanceTest, AutoKillEndsTheRunNormally) {
    CTempDir dir;
    WriteCatalogue(dir);
    CProgramRun run(Program(), {"-c", "-v", "-k", "1"}, dir);
    ASSERT_TRUE(run.WaitEnd(kEndMs));
    EXPECT_EQ(run.ExitCode(), 0);
    const std::string err = run.Stderr();
    EXPECT_NE(err.find("*** AutoKill requested of 1 seconds..."), std::string::npos) << err;
    EXPECT_NE(err.find("*** AutoKill expired !"), std::string::npos) << err;
    EXPECT_NE(err.find(kStopped), std::string::npos) << err;
}

TEST(AppInstanceTest, StopSignalsTakeTheNormalStopPath) {
    // Each signal gets its own run and directory.
    for (ProcessSignal signal : {ProcessSignal::Interrupt, ProcessSignal::Terminate, ProcessSignal::Hangup}) {
        CTempDir dir;
        WriteCatalogue(dir);
        CProgramRun run(Program(), {"-c", "-vv"}, dir);
        ASSERT_TRUE(run.WaitForStderr(kRunning, kStartMs));
        ASSERT_TRUE(run.Signal(signal));
        run.Signal(signal);  // a second one at once must not cut the shut-down short
        ASSERT_TRUE(run.WaitEnd(kEndMs));
        EXPECT_EQ(run.ExitCode(), 0) << run.Stderr();
        // Zero means the run ended by exiting, not by the signal.
        EXPECT_EQ(run.EndSignal(), 0);
        const std::string err = run.Stderr();
        EXPECT_NE(err.find(kStopped), std::string::npos) << err;
        // The stop line is the last thing written to standard error.
        EXPECT_EQ(err.substr(err.size() - std::string(kStopped).size() - 1), std::string(kStopped) + "\n");
    }
}

// Without -c nothing is echoed to either console. The cfg, data and log directories are made in
// the temporary directory, and the log file gets mode 0640.
TEST(AppInstanceTest, LogFileInTheLogDirectoryWithoutConsoleEcho) {
    CTempDir dir;
    WriteCatalogue(dir);
    CProgramRun run(Program(), {"-vv", "-k", "1"}, dir);
    ASSERT_TRUE(run.WaitEnd(kEndMs));
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(run.Stderr(), "");
    EXPECT_EQ(run.Stdout(), "");
    for (const char* name : {"cfg", "data", "log"}) EXPECT_TRUE(std::filesystem::is_directory(dir.Join(name))) << name;
    const std::string log = dir.ReadFile("log/quorixvigilux.log");
    EXPECT_EQ(std::filesystem::status(dir.Join("log/quorixvigilux.log")).permissions(), std::filesystem::perms(0640));
    EXPECT_NE(log.find("**************** STARTING NEW LOG on "), std::string::npos) << log;
    EXPECT_NE(log.find("Starting Vigilux Server..."), std::string::npos) << log;
    EXPECT_NE(log.find(kRunning), std::string::npos) << log;
}

TEST(AppInstanceTest, SettingsFileAndLogOptions) {
    CTempDir dir;
    // This settings file makes the run use appdata/quorix/Vigilux for its cfg, data and log
    // directories, as the checks below show.
    dir.WriteFile("appdata/quorix/quorixvigilux.conf", "RUN=%%ALLUSERCFG%%\n");
    WriteCatalogue(dir, "appdata/quorix/Vigilux/data");
    // An oversized log from an earlier run is moved aside when opened.
    const std::string oldLog(3000, 'o');
    dir.WriteFile("appdata/quorix/Vigilux/log/quorixvigilux.log", oldLog);
    // -L 1 limits the log to 1 kB. The 3000-byte old log is reported as 2 kB, moved to
    // quorixvigilux.log.old, and a new log is started.
    CProgramRun run(Program(), {"-L", "1", "-k", "1"}, dir);
    ASSERT_TRUE(run.WaitEnd(kEndMs));
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_EQ(dir.ReadFile("appdata/quorix/Vigilux/log/quorixvigilux.log.old"), oldLog);
    const std::string log = dir.ReadFile("appdata/quorix/Vigilux/log/quorixvigilux.log");
    EXPECT_NE(log.find("is 2 kB but limited to 1 kB... truncating"), std::string::npos) << log;
    for (const char* name : {"cfg", "data"})
        EXPECT_TRUE(std::filesystem::is_directory(dir.Join(std::string("appdata/quorix/Vigilux/") + name)));

    // -l puts the log at the given path instead.
    CProgramRun custom(Program(), {"-l", dir.Join("custom.log"), "-k", "1"}, dir);
    ASSERT_TRUE(custom.WaitEnd(kEndMs));
    EXPECT_NE(dir.ReadFile("custom.log").find("STARTING NEW LOG"), std::string::npos);
}

// A kill request is tied to its own runtime directory. An identifier there that names the instance
// of another directory is not acted on, and that instance survives.
TEST(AppInstanceTest, KillNeverStopsTheInstanceOfAnotherRuntimeDirectory) {
    CTempDir dir;
    WriteCatalogue(dir);
    CProgramRun other(Program(), {"-c", "-vv"}, dir);
    ASSERT_TRUE(other.WaitForStderr(kRunning, kStartMs)) << other.Stderr();

    // In a second runtime directory someone holds the lock and has planted
    // the other instance's identifier.
    CTempDir second;
    std::filesystem::create_directories(second.Join("run"));
    SetEnvironment("QUORIX_RUNTIME_DIR", second.Join("run"));
    CNamedLock lock;
    ASSERT_TRUE(lock.Open("QUORIX_.quorix.vigilux.lock_SINGLEMUTEX", true, nullptr));
    ASSERT_TRUE(lock.Lock(nullptr));
    second.WriteFile("run/QUORIX_.quorix.vigilux.lock_PID", std::to_string(other.Pid()) + "\n");

    CProgramRun killer(Program(), {"--kill"}, second);
    ASSERT_TRUE(killer.WaitEnd(kEndMs));
    EXPECT_EQ(killer.Stdout(), "*** Failed to kill running QuorixVigilux instance ***\n");
    EXPECT_FALSE(other.WaitEnd(200));
}

// With the socket removed, --kill falls back on the identifier file and acts on it only while the
// file keeps the 0640 mode the program gave it.
TEST(AppInstanceTest, KillWithoutABusTrustsOnlyAnIdentifierFileOfItsOwn) {
    CTempDir dir;
    WriteCatalogue(dir);
    CProgramRun first(Program(), {"-c", "-vv"}, dir);
    ASSERT_TRUE(first.WaitForStderr(kRunning, kStartMs)) << first.Stderr();
    // The bus is gone; the identifier file is left.
    std::filesystem::remove(dir.Join("run/quorix/quorixvigilux/socket"));
    const std::filesystem::path pidFile = dir.Join("run/QUORIX_.quorix.vigilux.lock_PID");
    EXPECT_EQ(std::filesystem::status(pidFile).permissions(), std::filesystem::perms(0640));

    // Writable by others: anyone could have put any number there.
    std::filesystem::permissions(pidFile, std::filesystem::perms(0666));
    CProgramRun refused(Program(), {"--kill"}, dir);
    ASSERT_TRUE(refused.WaitEnd(kEndMs));
    EXPECT_EQ(refused.Stdout(), "*** Failed to kill running QuorixVigilux instance ***\n");
    EXPECT_FALSE(first.Ended());

    // Once the program's own mode is restored, the same file is honoured and the first run stops
    // normally.
    std::filesystem::permissions(pidFile, std::filesystem::perms(0640));
    CProgramRun killer(Program(), {"--kill"}, dir);
    ASSERT_TRUE(killer.WaitEnd(kEndMs));
    EXPECT_EQ(killer.Stdout(), "*** Kill running QuorixVigilux instance ***\n");
    ASSERT_TRUE(first.WaitEnd(kEndMs));
    EXPECT_EQ(first.ExitCode(), 0);
}

// The server refuses a runtime directory that is writable by group or others, is a symbolic link,
// or belongs to another user. It exits 255 with the reason and creates no lock through the link.
TEST(AppInstanceTest, AnUntrustedRuntimeDirectoryIsRefused) {
    struct Case {
        const char* what;
        std::function<void(const CTempDir&)> prepare;
        const char* expected;
    };
    const Case cases[] = {
        {"open to all", [](const CTempDir& dir) { std::filesystem::permissions(dir.Join("run"), std::filesystem::perms::all); },
         "is writable by group or others"},
        {"a link", [](const CTempDir& dir) {
             std::filesystem::create_directories(dir.Join("elsewhere"));
             std::filesystem::remove(dir.Join("run"));
             std::filesystem::create_directory_symlink(dir.Join("elsewhere"), dir.Join("run"));
         }, "is a symbolic link"},
        {"another user's", [](const CTempDir& dir) { ASSERT_EQ(chown(dir.Join("run").c_str(), 4242, 4242), 0); },
         "belongs to uid 4242"},
    };
    for (const Case& c : cases) {
        // Giving the directory away with chown needs root, so that case runs only as root.
        if (geteuid() != 0 && std::string(c.what) == "another user's") continue;  // only root may give it away
        CTempDir dir;
        WriteCatalogue(dir);
        std::filesystem::create_directories(dir.Join("run"));
        c.prepare(dir);
        // -k 5 bounds the run in case the directory were accepted.
        CProgramRun run(Program(), {"-k", "5"}, dir);
        ASSERT_TRUE(run.WaitEnd(kEndMs)) << c.what;
        EXPECT_EQ(run.ExitCode(), 255) << c.what;
        EXPECT_NE(run.Stderr().find("QuorixVigilux: runtime directory " + dir.Join("run") + " " + c.expected),
                  std::string::npos)
            << c.what << ": " << run.Stderr();
        // The lock file must not appear where the link points.
        EXPECT_FALSE(std::filesystem::exists(dir.Join("elsewhere/QUORIX_.quorix.vigilux.lock_SINGLEMUTEX.lock")));
    }
}

// Symbolic links left in place of the lock file and the identifier file are not written through:
// their targets keep their content and mode 0600.
TEST(AppInstanceTest, LinksPlantedInTheRuntimeDirectoryAreNotFollowed) {
    CTempDir dir;
    WriteCatalogue(dir);
    std::filesystem::create_directories(dir.Join("run"));
    // Files the links point at keep their mode and content.
    const std::string lockTarget = dir.WriteFile("secret-a", "a");
    const std::string pidTarget = dir.WriteFile("secret-b", "b");
    std::filesystem::permissions(lockTarget, std::filesystem::perms(0600));
    std::filesystem::permissions(pidTarget, std::filesystem::perms(0600));
    std::filesystem::create_symlink(lockTarget, dir.Join("run/QUORIX_VigiluxFiles_MUTEX.lock"));
    std::filesystem::create_symlink(pidTarget, dir.Join("run/QUORIX_.quorix.vigilux.lock_PID"));

    // -k 1 makes the run end by itself.
    CProgramRun run(Program(), {"-c", "-vv", "-k", "1"}, dir);
    ASSERT_TRUE(run.WaitEnd(kEndMs));
    EXPECT_EQ(dir.ReadFile("secret-a"), "a");
    EXPECT_EQ(dir.ReadFile("secret-b"), "b");
    EXPECT_EQ(std::filesystem::status(lockTarget).permissions(), std::filesystem::perms(0600));
    EXPECT_EQ(std::filesystem::status(pidTarget).permissions(), std::filesystem::perms(0600));
    // The run's own identifier replaced the link (and left with the run).
    EXPECT_FALSE(std::filesystem::is_symlink(dir.Join("run/QUORIX_.quorix.vigilux.lock_PID")));
}
