/*
 * Starts a built program as a child process for process-level tests, with its standard output and
 * error redirected to numbered files in a test directory that are read back on demand. Program
 * paths come from environment variables, falling back to paths compiled into the build, which are
 * also put into the environment before any test runs. The child's environment is the current one
 * with the caller's keys and the two directory variables replacing any earlier values. Waiting for
 * output polls those files until a deadline.
 */
#include "support/program_run.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/system_dirs.h"

namespace {

// Shared by every run in the process and atomic, so runs started from several threads still get
// distinct output file names.
std::atomic<int> g_runNumber{0};

// The built programs' paths as the build knows them, for variables that the
// test environment did not set.
struct KnownProgram {
    const char* variable;
    const char* path;
};
// The closing null entry keeps the array non-empty when no default is defined; the loops skip it
// by its null variable.
constexpr KnownProgram kKnownPrograms[] = {
#ifdef QV_DEFAULT_QV_PROGRAM
    {"QV_PROGRAM", QV_DEFAULT_QV_PROGRAM},
#endif
#ifdef QV_DEFAULT_QV_SIMULATOR
    {"QV_SIMULATOR", QV_DEFAULT_QV_SIMULATOR},
#endif
#ifdef QV_DEFAULT_QV_CLIENT
    {"QV_CLIENT", QV_DEFAULT_QV_CLIENT},
#endif
#ifdef QV_DEFAULT_QV_SMTP_SEND
    {"QV_SMTP_SEND", QV_DEFAULT_QV_SMTP_SEND},
#endif
    {nullptr, nullptr},
};

// Fills the unset variables before any test runs, so that tests reading
// them directly find them too.
[[maybe_unused]] const bool g_defaultsSet = [] {
    // A variable that is set but empty counts as unset and gets the build's path.
    for (const KnownProgram& known : kKnownPrograms) {
        if (known.variable && GetEnvironment(known.variable).empty()) SetEnvironment(known.variable, known.path);
    }
    return true;
}();

bool Names(const EnvironmentList& list, const std::string& key) {
    for (const auto& entry : list) {
        if (entry.first == key) return true;
    }
    return false;
}

// The output is checked before the deadline, so text that arrives just in time still counts, and a
// time-out of 0 still gives one check; each poll re-reads the whole file.
bool WaitForText(const CProgramRun& run, bool fromStderr, const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::string output = fromStderr ? run.Stderr() : run.Stdout();
        if (output.find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

// Only an unset variable falls back to the build's path; one set to an empty string is returned as
// it is.
std::string ProgramPath(const char* variable) {
    const char* value = std::getenv(variable);
    if (value) return value;
    for (const KnownProgram& known : kKnownPrograms) {
        if (known.variable && std::string(known.variable) == variable) return known.path;
    }
    return {};
}

CProgramRun::CProgramRun(const std::string& program, const std::vector<std::string>& arguments,
                         const CTempDir& dir, const EnvironmentList& extra)
    : m_dir(dir) {
    // Pre-increment makes the first run number 1, so its files are run1.stdout and run1.stderr.
    const int number = ++g_runNumber;
    m_stdoutName = "run" + std::to_string(number) + ".stdout";
    m_stderrName = "run" + std::to_string(number) + ".stderr";

    EnvironmentList variables = extra;
    if (!Names(variables, "QUORIX_APPDATA")) variables.emplace_back("QUORIX_APPDATA", dir.Join("appdata"));
    if (!Names(variables, "QUORIX_RUNTIME_DIR")) variables.emplace_back("QUORIX_RUNTIME_DIR", dir.Join("run"));
    // Failures to create the directories are ignored; passing error keeps create_directories from
    // throwing.
    std::error_code error;
    std::filesystem::create_directories(dir.Join("appdata"), error);
    std::filesystem::create_directories(dir.Join("run"), error);

    CChildProcess::Options options;
    options.arguments = arguments;
    // Every key that variables will set is dropped from the current environment, so each key
    // appears once, with the new value; an entry without "=" counts whole as its key.
    for (const std::string& entry : CurrentEnvironment()) {
        const std::string key = entry.substr(0, entry.find('='));
        if (!Names(variables, key)) options.environment.push_back(entry);
    }
    for (const auto& [key, value] : variables) options.environment.push_back(key + "=" + value);
    options.workingDirectory = dir.Path();
    options.stdoutPath = dir.Join(m_stdoutName);
    options.stderrPath = dir.Join(m_stderrName);
    // A failed start is only recorded; callers check Started().
    m_started = m_child.Start(program, options, nullptr);
}

std::string CProgramRun::Stdout() const {
    return m_dir.ReadFile(m_stdoutName);
}

std::string CProgramRun::Stderr() const {
    return m_dir.ReadFile(m_stderrName);
}

bool CProgramRun::WaitForStderr(const std::string& text, int timeoutMs) const {
    return WaitForText(*this, true, text, timeoutMs);
}

bool CProgramRun::WaitForStdout(const std::string& text, int timeoutMs) const {
    return WaitForText(*this, false, text, timeoutMs);
}
