/*
 * The Windows form of CChildProcess. Start joins the program and arguments into one quoted command
 * line and, when an environment is given, packs it into a NUL-separated block for CreateProcessA.
 * Output files are opened as inheritable handles and passed as the child's standard handles; the
 * parent's copies are closed right after. The kept process handle serves WaitEnd, Signal and the
 * destructor, which terminates a running child, waits for it and closes the handle.
 */
#include "platform/child_process.h"

#include <cstdlib>

#include "platform/process.h"
#include "platform/win32_support.h"

namespace {

// One argument as the C runtime's command-line parser reads it back.
void AppendQuoted(std::string& line, const std::string& argument) {
    if (!line.empty()) line += ' ';
    // Arguments without blanks, tabs, newlines or quotes go in bare; an empty argument must be
    // quoted as "" to survive.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += argument;
        return;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless they precede a quote. Before an inner quote they are
        // doubled and one more escapes the quote, so a, backslash, quote, b comes out as a, three
        // backslashes, quote, b.
        if (c == '"') line.append(backslashes * 2 + 1, '\\');
        else line.append(backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    // Backslashes at the end are doubled so that they do not escape the closing quote.
    line.append(backslashes * 2, '\\');
    line += '"';
}

HANDLE OpenOutput(const std::string& path) {
    // Inheritable, so the child can use it since handle inheritance is on; CREATE_ALWAYS truncates
    // an existing file.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

CChildProcess::~CChildProcess() {
    if (m_handle != -1) {
        if (!m_ended) {
            TerminateProcess(AsHandle(m_handle), 1);
            WaitEnd(-1);
        }
        CloseHandle(AsHandle(m_handle));
    }
}

bool CChildProcess::Start(const std::string& program, const Options& options, int* error) {
    if (m_pid != 0) {
        if (error) *error = ERROR_BUSY;
        return false;
    }
    std::string line;
    AppendQuoted(line, program);
    for (const std::string& argument : options.arguments) AppendQuoted(line, argument);
    std::string block;
    // Each entry ends in a NUL and one more NUL ends the block. The block is passed only when an
    // environment was given; otherwise the child inherits ours.
    for (const std::string& entry : options.environment) block.append(entry).push_back('\0');
    block.push_back('\0');

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    HANDLE out = options.stdoutPath.empty() ? nullptr : OpenOutput(options.stdoutPath);
    HANDLE err = options.stderrPath.empty() ? nullptr : OpenOutput(options.stderrPath);
    if (out || err) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out ? out : GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = err ? err : GetStdHandle(STD_ERROR_HANDLE);
    }
    PROCESS_INFORMATION process{};
    // line is passed writable because CreateProcessA may change the command-line buffer.
    const BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        options.environment.empty() ? nullptr : block.data(),
                                        options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str(),
                                        &startup, &process);
    // Read at once, before CloseHandle can overwrite the last error.
    const DWORD code = GetLastError();
    if (out && out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err && err != INVALID_HANDLE_VALUE) CloseHandle(err);
    if (!started) {
        if (error) *error = static_cast<int>(code);
        return false;
    }
    // Only the process handle is kept; the thread handle is not needed.
    CloseHandle(process.hThread);
    m_handle = FromHandle(process.hProcess);
    m_pid = process.dwProcessId;
    m_ended = false;
    m_exitCode = -1;
    m_endSignal = 0;
    return true;
}

bool CChildProcess::WaitEnd(int timeoutMs) {
    if (m_handle == -1) return false;
    if (m_ended) return true;
    const DWORD wait =
        WaitForSingleObject(AsHandle(m_handle), timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    if (wait != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(AsHandle(m_handle), &code);
    m_ended = true;
    // Exit codes as a POSIX parent sees them: the low byte.
    m_exitCode = static_cast<int>(code & 0xFF);
    return true;
}

bool CChildProcess::Signal(ProcessSignal signal) {
    if (m_handle == -1 || m_ended) return false;
    if (signal == ProcessSignal::Kill || signal == ProcessSignal::Abort)
        return TerminateProcess(AsHandle(m_handle), signal == ProcessSignal::Abort ? 3 : 1) != 0;
    return StopProcess(m_pid, false, nullptr);
}

std::vector<std::string> CurrentEnvironment() {
    // The C runtime's copy, which SetEnvironment keeps in step with the
    // system's.
    std::vector<std::string> environment;
    for (char** entry = _environ; entry && *entry; ++entry) environment.emplace_back(*entry);
    return environment;
}
