// The crash report's directories and the reporting program's argument
// vector, built by a report made outside a crash: a real stand-in program
// (a shell script) records what it was started with.

#include "base/debug_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/system_dirs.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// This must match the address the report falls back to for an empty user name or e-mail.
constexpr char kReportAddress[] = "crash-reports@example.com";
// This is an upper bound on waiting for the started program, which runs detached from the test.
constexpr int kRecordWaitMs = 30000;

// Records the argument vector, one item a line, as the stand-in of the tests/ folder does.
constexpr char kStandIn[] =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$@\" > \"$QV_REPORT_RECORD.part\" && mv \"$QV_REPORT_RECORD.part\" \"$QV_REPORT_RECORD\"\n";

// Polls every 20 ms. The script writes to ".part" and renames it, so once the name appears its
// content is complete. After the deadline, the result is an empty vector, which fails the
// comparison.
std::vector<std::string> WaitForLines(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRecordWaitMs);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The error_code overload turns a missing directory into an empty list instead of an exception.
std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) names.push_back(entry.path().filename().string());
    return names;
}

// This matches the report's time stamp format, so the tests can predict directory names.
std::string LocalStamp(time_t when) {
    struct tm local{};
    LocalTime(when, local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
    return text;
}

class DebugReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_temp);
        fs::create_directories(m_bin);
        // The script reads QV_REPORT_RECORD to know where to write the arguments it was started
        // with.
        SetEnvironment("QV_REPORT_RECORD", m_record);
    }
    void InstallStandIn() {
        const std::string path = m_dir.WriteFile("bin/qxeventreport", kStandIn);
        // Mode 0755 makes the script executable, so the existence check and the start both
        // succeed.
        chmod(path.c_str(), 0755);
    }
    CrashReportPlaces Places() const { return {m_tempFolder.c_str(), m_bin.c_str()}; }

    CTempDir m_dir;
    // m_dir is declared first, so it is initialized before the members that use it.
    std::string m_temp = m_dir.Join("tmp");
    std::string m_tempFolder = m_temp + "/";
    std::string m_bin = m_dir.Join("bin");
    std::string m_record = m_dir.Join("record");
};

TEST_F(DebugReportTest, ReportDirectoryIsNamedAfterApplicationProcessAndLocalTime) {
    // The clock may tick during construction, so the stamp may match either the second before or
    // the second after.
    const time_t before = time(nullptr);
    DebugReport report("QuorixVigilux", "en", "", "", "1.3.6", Places());
    const time_t after = time(nullptr);
    const std::string prefix = m_tempFolder + "QuorixVigilux_dbgrpt-" + std::to_string(getpid()) + "-";
    const std::string directory = report.ReportDirectory();
    ASSERT_EQ(directory.rfind(prefix, 0), 0u) << directory;
    const std::string stamp = directory.substr(prefix.size());
    EXPECT_TRUE(stamp == LocalStamp(before) || stamp == LocalStamp(after)) << stamp;
    EXPECT_TRUE(fs::is_directory(directory));
    // The report directory must allow its owner everything and everyone else nothing.
    EXPECT_EQ(fs::status(directory).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(std::string(report.DumpFilePath()), directory + "/QuorixVigilux.dmp");
    EXPECT_EQ(std::string(report.UserName()), kReportAddress);
    EXPECT_EQ(std::string(report.UserEmail()), kReportAddress);

    // After Cleanup, the temporary folder must be empty again.
    report.Cleanup();
    EXPECT_TRUE(Entries(m_temp).empty());
}

TEST_F(DebugReportTest, DirectoryNamesAreCutToTheirBuffer) {
    // A temporary folder of 250 characters leaves room for 9 more (260 with
    // the terminating zero).
    m_temp = m_dir.Path() + "/" + std::string(250 - m_dir.Path().size() - 2, 't');
    m_tempFolder = m_temp + "/";
    fs::create_directories(m_temp);
    DebugReport report("QuorixVigilux", "en", "", "", "1.3.6", Places());
    EXPECT_EQ(m_tempFolder.size(), 250u);
    EXPECT_EQ(std::string(report.ReportDirectory()), m_tempFolder + "QuorixVig");
}

TEST_F(DebugReportTest, LaunchHandsACopyToTheReportingProgramWithQuotesEscaped) {
    InstallStandIn();
    std::string eventDirectory;
    {
        // Quotes in the application, user name and version test the escaping; the description's
        // quotes must pass through unescaped.
        DebugReport report("Quorix\"Vigilux", "en", "an \"engineer\"", "", "1.\"3\".6", Places());
        const std::string reportDirectory = report.ReportDirectory();
        std::ofstream(reportDirectory + "/notes.txt") << "what happened";
        report.AddFile("notes.txt", "the \"notes\"");
        // The event report directory is predicted from the report directory's final name
        // component.
        eventDirectory = m_tempFolder + "QUORIX_EVENT_REPORT_" + fs::path(reportDirectory).filename().string();
        ASSERT_TRUE(report.Launch());
        // The report directory must already be gone while the report object still exists.
        EXPECT_FALSE(fs::exists(reportDirectory));
    }
    // The expected order is the order in which BuildItems adds the items; the empty e-mail shows
    // up as the fallback address.
    const std::vector<std::string> expected = {
        "application=\"Quorix\\\"Vigilux\"",
        "username=\"an \\\"engineer\\\"\"",
        std::string("useremail=\"") + kReportAddress + "\"",
        "lang=\"en\"",
        "directory=\"" + eventDirectory + "\"",
        "versioninfo=\"1.\\\"3\\\".6\"",
        "file=\"notes.txt|the \"notes\"\"",
        "--silent",
    };
    EXPECT_EQ(WaitForLines(m_record), expected);
    // Only the copy handed to the program remains in the temporary folder.
    EXPECT_EQ(Entries(m_temp), std::vector<std::string>{fs::path(eventDirectory).filename().string()});
    std::ifstream copy(eventDirectory + "/notes.txt");
    std::stringstream content;
    content << copy.rdbuf();
    // The copy carries the listed file's content unchanged.
    EXPECT_EQ(content.str(), "what happened");
}

TEST_F(DebugReportTest, WithoutTheReportingProgramNothingIsLeft) {
    // No program is installed in the bin folder, so Launch must fail.
    DebugReport report("QuorixVigilux", "en", "", "", "1.3.6", Places());
    std::ofstream(std::string(report.ReportDirectory()) + "/QuorixVigilux.dmp") << "dump";
    report.AddFile("QuorixVigilux.dmp", "dump");
    EXPECT_FALSE(report.Launch());
    // The failed launch must remove both the listed dump and its directory.
    EXPECT_TRUE(Entries(m_temp).empty());
}

TEST_F(DebugReportTest, AReportDirectoryThatIsALinkIsNotWrittenInto) {
    // Plant links under the names of the next few seconds.
    const std::string target = m_dir.Join("elsewhere");
    fs::create_directories(target);
    const time_t now = time(nullptr);
    // Links cover five consecutive seconds, so whatever second the constructor reads, its
    // directory name is already taken by a link.
    for (time_t when = now; when < now + 5; ++when) {
        fs::create_directory_symlink(
            target, m_tempFolder + "QuorixVigilux_dbgrpt-" + std::to_string(getpid()) + "-" + LocalStamp(when));
    }
    DebugReport report("QuorixVigilux", "en", "", "", "1.3.6", Places());
    EXPECT_STREQ(report.ReportDirectory(), "");
    // A null crash with an empty report directory must only clean up and never write through the
    // link.
    report.Generate(nullptr);
    EXPECT_TRUE(Entries(target).empty());
    // Only the planted links may remain.
    for (const std::string& name : Entries(m_temp)) EXPECT_TRUE(fs::is_symlink(m_tempFolder + name)) << name;
}

}  // namespace
