#pragma once
// Starting another program with an argument vector (no shell), optionally
// with its own environment, working directory and output files; waiting for
// it with a time-out; signalling it. Used to start outside programs and by
// the process-level tests.

#include <cstdint>
#include <string>
#include <vector>

enum class ProcessSignal { Interrupt, Terminate, Hangup, Abort, Kill };

class CChildProcess {
public:
    struct Options {
        std::vector<std::string> arguments;    // after the program name
        std::vector<std::string> environment;  // "KEY=value"; empty inherits ours
        std::string workingDirectory;          // empty: ours
        std::string stdoutPath;                // empty: ours
        std::string stderrPath;
    };

    CChildProcess() = default;
    // A child still running is killed and reaped.
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    bool Start(const std::string& program, const Options& options, int* error);
    uint32_t Pid() const { return m_pid; }
    // True once the child has ended (and was reaped) within timeoutMs
    // (negative: without limit).
    bool WaitEnd(int timeoutMs);
    bool Ended() const { return m_ended; }
    // Exit code of a child that ended normally; -1 otherwise. Exit codes are
    // 0..255 (a program that returns -1 shows 255).
    int ExitCode() const { return m_exitCode; }
    // The signal that ended the child, or 0 (always 0 on Windows).
    int EndSignal() const { return m_endSignal; }
    // Asks the child to stop (Windows: the soft kinds set its stop event,
    // Abort and Kill end it at once).
    bool Signal(ProcessSignal signal);

private:
    uint32_t m_pid = 0;
    intptr_t m_handle = -1;  // Windows: the process HANDLE
    bool m_ended = false;
    int m_exitCode = -1;
    int m_endSignal = 0;
};

// This process's environment as "KEY=value" texts.
std::vector<std::string> CurrentEnvironment();
