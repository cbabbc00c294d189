#pragma once
// Runs a built program for process-level tests: arguments, extra
// environment, captured standard output and error, a time-out, signals.
//
//   CTempDir dir;
//   CProgramRun run(ProgramPath("QV_PROGRAM"), {"--version"}, dir);
//   ASSERT_TRUE(run.WaitEnd(5000));
//   EXPECT_EQ(run.ExitCode(), 0);
//   EXPECT_EQ(run.Stdout(), "1.3.6\n");

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "support/temp_dir.h"

// The path the test environment gives for a program (QV_PROGRAM,
// QV_SIMULATOR, QV_CLIENT); "" when unset.
std::string ProgramPath(const char* variable);

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

class CProgramRun {
public:
    // Starts the program at once. Its output goes to files in dir; QUORIX_APPDATA
    // and QUORIX_RUNTIME_DIR point to "appdata" and "run" below dir (both
    // created) unless extra names them; the working directory is dir.
    CProgramRun(const std::string& program, const std::vector<std::string>& arguments, const CTempDir& dir,
                const EnvironmentList& extra = {});
    // A program still running is killed.
    ~CProgramRun() = default;

    bool Started() const { return m_started; }
    uint32_t Pid() const { return m_child.Pid(); }
    // True when the program ended within timeoutMs.
    bool WaitEnd(int timeoutMs) { return m_child.WaitEnd(timeoutMs); }
    bool Ended() const { return m_child.Ended(); }
    // 0..255 (a return of -1 shows as 255); -1 when it did not end normally.
    int ExitCode() const { return m_child.ExitCode(); }
    int EndSignal() const { return m_child.EndSignal(); }
    bool Signal(ProcessSignal signal) { return m_child.Signal(signal); }
    // Output captured so far.
    std::string Stdout() const;
    std::string Stderr() const;
    // Polls the captured standard error (or standard output) until it
    // contains text; true when it did within timeoutMs.
    bool WaitForStderr(const std::string& text, int timeoutMs) const;
    bool WaitForStdout(const std::string& text, int timeoutMs) const;

private:
    const CTempDir& m_dir;
    std::string m_stdoutName;
    std::string m_stderrName;
    CChildProcess m_child;
    bool m_started = false;
};
