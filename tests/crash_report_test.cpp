// Crash reports of a real program: qv_crash_target runs the program's crash
// reporting and faults on purpose in a worker thread. A stand-in for the
// reporting program lies beside it (or not) and records its argument vector
// and the files it was given.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "support/program_run.h"

namespace fs = std::filesystem;

namespace {

constexpr int kEndMs = 60000;
constexpr int kRecordMs = 30000;
constexpr int kCrashExitCode = 3;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string rather than an
// error, so a missing record file shows up as a failed comparison.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Splits on '\n' only: a final newline adds no empty last line, and a '\r' would stay part of its
// line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Lists names only, in the unspecified order of directory_iterator, so a comparison with a vector
// is exact only for zero or one entry. A missing directory sets error and yields an empty list
// instead of throwing.
std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error)) names.push_back(entry.path().filename().string());
    return names;
}

// The function addr2line names for an offset in a module.
std::string FunctionAt(const CTempDir& dir, const std::string& module, const std::string& offset) {
    // With -f addr2line prints the function name on the line before file:line, and -C demangles
    // it, so the first output line is the function. An empty result means the tool did not start
    // or did not end within kEndMs.
    CChildProcess addr2line;
    CChildProcess::Options options;
    options.arguments = {"-f", "-C", "-e", module, offset};
    options.stdoutPath = dir.Join("addr2line.out");
    int error = 0;
    if (!addr2line.Start("/usr/bin/addr2line", options, &error) || !addr2line.WaitEnd(kEndMs)) return "";
    const std::vector<std::string> lines = Lines(ReadText(options.stdoutPath));
    return lines.empty() ? "" : lines[0];
}

// One run of the crashing program from its own folder, with its own
// temporary folder.
class CCrashRun {
public:
    CCrashRun(const std::string& kind, bool withStandIn) {
        fs::create_directories(m_temp);
        fs::create_directories(m_bin);
        fs::copy_file(QV_CRASH_TARGET, m_program);
        if (withStandIn) fs::copy_file(QV_REPORT_STAND_IN, m_bin + "/qxeventreport");
        m_run = std::make_unique<CProgramRun>(m_program, std::vector<std::string>{kind}, m_dir,
                                              EnvironmentList{{"TMPDIR", m_temp}, {"QV_REPORT_RECORD", m_record}});
        m_ended = m_run->WaitEnd(kEndMs);
    }

    bool Ended() const { return m_ended; }
    int ExitCode() const { return m_run->ExitCode(); }
    std::string Stderr() const { return m_run->Stderr(); }
    uint32_t Pid() const { return m_run->Pid(); }
    const std::string& Temp() const { return m_temp; }
    const std::string& Program() const { return m_program; }
    const CTempDir& Dir() const { return m_dir; }

    // Waits for the stand-in's record; true when it came.
    bool WaitForRecord() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRecordMs);
        while (!fs::exists(m_record)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    std::vector<std::string> Arguments() const { return Lines(ReadText(m_record + "/arguments")); }
    std::vector<std::string> GivenFiles() const { return Entries(m_record + "/files"); }
    std::string GivenDump() const { return ReadText(m_record + "/files/QuorixVigilux.dmp"); }

private:
    // Members initialise in declaration order, so m_dir must come first: every path below is
    // derived from it before the constructor body runs.
    CTempDir m_dir{"qv-crash"};
    std::string m_temp = m_dir.Join("tmp");
    std::string m_bin = m_dir.Join("bin");
    std::string m_program = m_bin + "/qv_crash_target";
    std::string m_record = m_dir.Join("record");
    std::unique_ptr<CProgramRun> m_run;
    bool m_ended = false;
};

// An empty code or faultAddress makes its find("") check pass at position 0, so those checks do
// nothing for such cases.
struct CrashCase {
    const char* kind;
    const char* signal;
    const char* code;
    const char* faultAddress;  // "" when it is not known beforehand
    const char* function;      // where the fault happened
};

const CrashCase kCrashCases[] = {
    {"null-write", "signal: 11 SIGSEGV", "SEGV_MAPERR", "fault address: 0x0000000000000000", "WriteThroughNull"},
    {"divide-by-zero", "signal: 8 SIGFPE", "FPE_INTDIV", "", "DivideByZero"},
    {"stack-overflow", "signal: 11 SIGSEGV", "", "", "Recurse"},
    // Both workers fault at once: one report, the other thread waits.
    {"two-threads", "signal: 11 SIGSEGV", "SEGV_MAPERR", "fault address: 0x0000000000000000", "WriteThroughNull"},
};

// Makes gtest print only the kind of a case in failure messages.
void PrintTo(const CrashCase& c, std::ostream* out) {
    *out << c.kind;
}

class CrashReportTest : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashReportTest, CrashInAWorkerIsReportedAndEndsWithExitCode3) {
    const CrashCase& c = GetParam();
    CCrashRun run(c.kind, true);
    ASSERT_TRUE(run.Ended());
    EXPECT_EQ(run.ExitCode(), kCrashExitCode) << run.Stderr();
    ASSERT_TRUE(run.WaitForRecord()) << run.Stderr();

    // The report directory is gone; the event report directory holds the dump.
    const std::string suffix = "QuorixVigilux_dbgrpt-" + std::to_string(run.Pid()) + "-";
    const std::vector<std::string> left = Entries(run.Temp());
    // Exactly one entry: the report folder is gone, and only the event report folder with the dump
    // remains.
    ASSERT_EQ(left.size(), 1u);
    // The name ends in a stamp of a four-digit group, then two-digit groups joined by '-' and '_'.
    const std::regex eventName("QUORIX_EVENT_REPORT_" + suffix + "\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d");
    EXPECT_TRUE(std::regex_match(left[0], eventName)) << left[0];
    const std::string eventDirectory = run.Temp() + "/" + left[0];
    EXPECT_EQ(Entries(eventDirectory), std::vector<std::string>{"QuorixVigilux.dmp"});

    // Compared in order: the reporting program's path beside the copied program, then the
    // key="value" arguments, then --silent last.
    const std::vector<std::string> expected = {
        fs::path(run.Program()).parent_path().string() + "/qxeventreport",
        "application=\"QuorixVigilux\"",
        "username=\"crash-reports@example.com\"",
        "useremail=\"crash-reports@example.com\"",
        "lang=\"en\"",
        "directory=\"" + eventDirectory + "\"",
        "versioninfo=\"1.3.6\"",
        "file=\"QuorixVigilux.dmp|dump\"",
        "--silent",
    };
    EXPECT_EQ(run.Arguments(), expected);
    EXPECT_EQ(run.GivenFiles(), std::vector<std::string>{"QuorixVigilux.dmp"});

    const std::string dump = run.GivenDump();
    EXPECT_NE(dump.find(c.signal), std::string::npos) << dump.substr(0, 2000);
    EXPECT_NE(dump.find(c.code), std::string::npos);
    EXPECT_NE(dump.find(c.faultAddress), std::string::npos);
    EXPECT_NE(dump.find("registers:"), std::string::npos);
    EXPECT_NE(dump.find("memory map:"), std::string::npos);
    // Frame 0 is the faulting instruction: addr2line finds the function.
    const std::regex frameZero("  #0 0x[0-9a-f]+ (\\S+)\\+(0x[0-9a-f]+)");
    std::smatch frame;
    ASSERT_TRUE(std::regex_search(dump, frame, frameZero)) << dump.substr(0, 3000);
    EXPECT_EQ(frame[1].str(), run.Program());
    // A substring match, because the demangled name may carry a parameter list.
    EXPECT_NE(FunctionAt(run.Dir(), frame[1].str(), frame[2].str()).find(c.function), std::string::npos)
        << dump.substr(0, 3000);
}

INSTANTIATE_TEST_SUITE_P(Faults, CrashReportTest, ::testing::ValuesIn(kCrashCases),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                             // Test names allow only letters, digits and underscores, so
                             // "null-write" becomes "null_write".
                             std::string name = info.param.kind;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

TEST(CrashReportCleanTest, WithoutTheReportingProgramNothingIsLeftAndTheExitCodeIs3) {
    for (const char* kind : {"null-write", "stack-overflow"}) {
        CCrashRun run(kind, false);
        ASSERT_TRUE(run.Ended()) << kind;
        EXPECT_EQ(run.ExitCode(), kCrashExitCode) << kind << run.Stderr();
        EXPECT_TRUE(Entries(run.Temp()).empty()) << kind;
    }
}

TEST(CrashReportCleanTest, ARunWithoutAFaultEndsNormallyAndLeavesNothing) {
    // A run without a fault exits with 0 and creates nothing in the private tmp.
    CCrashRun run("no-crash", true);
    ASSERT_TRUE(run.Ended());
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_TRUE(Entries(run.Temp()).empty());
}

}  // namespace
