// Crash reports on Windows: qv_crash_target runs the program's crash
// reporting and faults on purpose in a worker thread; a stand-in for
// qxeventreport.exe lies beside it (or not) and records its command line
// and the files it was given. The minidump is read back with dbghelp.
#include <windows.h>
#include <dbghelp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/version.h"
#include "platform/child_process.h"
#include "platform/system_dirs.h"
#include "support/windows_test_files.h"

namespace {

// Milliseconds the child is given to end.
constexpr int kEndMs = 60000;
// How long to poll for the record directory that the reporting program writes.
constexpr auto kRecordWait = std::chrono::seconds(30);
// Exit code the child must end with after a fault.
constexpr int kCrashExitCode = 3;

// Any result but INVALID_FILE_ATTRIBUTES counts as present, whether file or directory.
bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Names in the directory without "." and ".."; empty when the directory cannot be searched.
std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

// Recursive, ignoring failures; the directory is removed last, once its contents are gone.
void DeleteTreeQuietly(const std::string& directory) {
    for (const std::string& name : Entries(directory)) {
        const std::string path = directory + "\\" + name;
        if (GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY)
            DeleteTreeQuietly(path);
        else
            DeleteFileA(path.c_str());
    }
    RemoveDirectoryA(directory.c_str());
}

// One run of the crashing program from its own folder, with its own
// temporary folder.
class CCrashRun {
public:
    // Lays out a unique folder with bin, tmp and record below it, and copies the program into bin
    // so the reporting program can lie beside it or be absent. The record folder is not created
    // here: it appears only if the reporting program ran.
    CCrashRun(const std::string& kind, bool withStandIn) {
        m_dir = MakeUniqueDirectory(TemporaryDirectoryPath() + "\\qv_crash_");
        m_bin = m_dir + "\\bin";
        m_temp = m_dir + "\\tmp";
        m_record = m_dir + "\\record";
        CreateDirectoryA(m_bin.c_str(), nullptr);
        CreateDirectoryA(m_temp.c_str(), nullptr);
        m_program = m_bin + "\\qv_crash_target.exe";
        CopyFileA(WineVisiblePath(QV_CRASH_TARGET).c_str(), m_program.c_str(), FALSE);
        if (withStandIn) CopyFileA(WineVisiblePath(QV_REPORT_STAND_IN).c_str(), (m_bin + "\\qxeventreport.exe").c_str(), FALSE);

        CChildProcess::Options options;
        options.arguments = {kind};
        // The child inherits this environment plus TMPDIR, pointing its report files at this run's
        // tmp, and QV_REPORT_RECORD, telling the reporting program where to record.
        options.environment = CurrentEnvironment();
        options.environment.push_back("TMPDIR=" + m_temp);
        options.environment.push_back("QV_REPORT_RECORD=" + m_record);
        options.stderrPath = m_dir + "\\stderr.txt";
        int error = 0;
        // When Start fails, m_ended stays false and the tests fail on Ended.
        if (m_child.Start(m_program, options, &error)) m_ended = m_child.WaitEnd(kEndMs);
    }
    ~CCrashRun() { DeleteTreeQuietly(m_dir); }

    bool Ended() const { return m_ended; }
    int ExitCode() const { return m_child.ExitCode(); }
    uint32_t Pid() const { return m_child.Pid(); }
    std::string Stderr() const { return ReadWholeFile(m_dir + "\\stderr.txt"); }
    const std::string& Temp() const { return m_temp; }
    const std::string& Bin() const { return m_bin; }

    // Polls every 20 ms, because the record is written by a separate process.
    bool WaitForRecord() const {
        const auto deadline = std::chrono::steady_clock::now() + kRecordWait;
        while (!Exists(m_record)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    std::string CommandLine() const { return ReadWholeFile(m_record + "\\command_line"); }
    std::vector<std::string> GivenFiles() const { return Entries(m_record + "\\files"); }
    std::string GivenDump() const { return ReadWholeFile(m_record + "\\files\\QuorixVigilux.dmp"); }

    // The threads that announced their fault on standard error.
    std::vector<DWORD> FaultingThreads() const {
        std::vector<DWORD> threads;
        const std::string text = Stderr();
        // Captures the decimal thread id from each "thread N faults" line.
        const std::regex line("thread (\\d+) faults");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
            threads.push_back(static_cast<DWORD>(std::stoul((*it)[1].str())));
        return threads;
    }

private:
    std::string m_dir, m_bin, m_temp, m_record, m_program;
    CChildProcess m_child;
    bool m_ended = false;
};

struct CrashCase {
    const char* kind;
    DWORD exceptionCode;
};

// Each kind is the child's argument, paired with the exception code its dump must show.
const CrashCase kCrashCases[] = {
    {"null-write", EXCEPTION_ACCESS_VIOLATION},
    {"divide-by-zero", EXCEPTION_INT_DIVIDE_BY_ZERO},
    {"stack-overflow", EXCEPTION_STACK_OVERFLOW},
    // Both workers fault at once: one report, the other thread waits.
    {"two-threads", EXCEPTION_ACCESS_VIOLATION},
};

// Lets gtest print a case by its kind.
void PrintTo(const CrashCase& c, std::ostream* out) {
    *out << c.kind;
}

class CrashReportWin32 : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashReportWin32, CrashInAWorkerIsReportedAndEndsWithExitCode3) {
    const CrashCase& c = GetParam();
    CCrashRun run(c.kind, true);
    ASSERT_TRUE(run.Ended());
    EXPECT_EQ(run.ExitCode(), kCrashExitCode) << run.Stderr();
    ASSERT_TRUE(run.WaitForRecord()) << run.Stderr();

    // The report directory is gone; the event report directory holds the dump.
    const std::vector<std::string> left = Entries(run.Temp());
    // One entry only: the event folder is left behind and nothing else.
    ASSERT_EQ(left.size(), 1u);
    // The name carries the child's pid and a timestamp shaped as four digits, then two-digit
    // fields separated by '-' and '_'.
    const std::regex eventName("QUORIX_EVENT_REPORT_QuorixVigilux_dbgrpt-" + std::to_string(run.Pid()) +
                               "-\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d");
    EXPECT_TRUE(std::regex_match(left[0], eventName)) << left[0];
    const std::string eventDirectory = run.Temp() + "\\" + left[0];
    EXPECT_EQ(Entries(eventDirectory), std::vector<std::string>{"QuorixVigilux.dmp"});

    // The command line, item by item, each followed by a blank.
    const std::string version = std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
                                std::to_string(kVersionPatch);
    // Each item is followed by a blank, the last one too, so the expected line ends with a space.
    const std::string expected = "\"" + run.Bin() + "\\qxeventreport.exe\" " +
                                 "application=\"QuorixVigilux\" "
                                 "username=\"crash-reports@example.com\" "
                                 "useremail=\"crash-reports@example.com\" "
                                 "lang=\"en\" "
                                 "directory=\"" + eventDirectory + "\" "
                                 "versioninfo=\"" + version + "\" "
                                 "file=\"QuorixVigilux.dmp|dump\" "
                                 "--silent ";
    EXPECT_EQ(run.CommandLine(), expected);
    EXPECT_EQ(run.GivenFiles(), std::vector<std::string>{"QuorixVigilux.dmp"});

    // dbghelp reads the dump back: its exception names the faulting thread.
    std::string dump = run.GivenDump();
    ASSERT_FALSE(dump.empty());
    MINIDUMP_DIRECTORY* entry = nullptr;
    void* stream = nullptr;
    ULONG size = 0;
    // Reads the exception stream straight from the dump bytes in memory; the size check comes
    // before the cast.
    ASSERT_TRUE(MiniDumpReadDumpStream(dump.data(), ExceptionStream, &entry, &stream, &size));
    ASSERT_GE(size, sizeof(MINIDUMP_EXCEPTION_STREAM));
    const auto* exception = static_cast<const MINIDUMP_EXCEPTION_STREAM*>(stream);
    EXPECT_EQ(exception->ExceptionRecord.ExceptionCode, c.exceptionCode);
    const std::vector<DWORD> faulting = run.FaultingThreads();
    // In the two-threads case both workers announce a fault, so the reported thread need only be
    // one of them.
    EXPECT_NE(std::find(faulting.begin(), faulting.end(), exception->ThreadId), faulting.end())
        << "thread " << exception->ThreadId << "; " << run.Stderr();

    ASSERT_TRUE(MiniDumpReadDumpStream(dump.data(), ThreadListStream, &entry, &stream, &size));
    const auto* threads = static_cast<const MINIDUMP_THREAD_LIST*>(stream);
    bool listed = false;
    // Checks that the faulting thread also appears in the dump's thread list.
    for (ULONG i = 0; i < threads->NumberOfThreads; ++i) listed |= threads->Threads[i].ThreadId == exception->ThreadId;
    EXPECT_TRUE(listed) << "the faulting thread is among the dump's threads";
}

// Test names must be identifiers, so '-' in each kind becomes '_'.
INSTANTIATE_TEST_SUITE_P(Faults, CrashReportWin32, ::testing::ValuesIn(kCrashCases),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                             std::string name = info.param.kind;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

TEST(CrashReportWin32Clean, WithoutTheReportingProgramNothingIsLeftAndTheExitCodeIs3) {
    // Without the reporting program, a fault still ends with exit code 3 and leaves the tmp folder
    // empty.
    for (const char* kind : {"null-write", "stack-overflow"}) {
        CCrashRun run(kind, false);
        ASSERT_TRUE(run.Ended()) << kind;
        EXPECT_EQ(run.ExitCode(), kCrashExitCode) << kind << run.Stderr();
        EXPECT_TRUE(Entries(run.Temp()).empty()) << kind;
    }
}

TEST(CrashReportWin32Clean, ARunWithoutAFaultEndsNormallyAndLeavesNothing) {
    // With no fault, the child ends with 0 even though the reporting program is present.
    CCrashRun run("no-crash", true);
    ASSERT_TRUE(run.Ended());
    EXPECT_EQ(run.ExitCode(), 0);
    EXPECT_TRUE(Entries(run.Temp()).empty());
}

}  // namespace
