/*
 * Starts a child with posix_spawn, passing the program path as argv[0] ahead of the given
 * arguments, with either the given environment or a copy of ours. File actions redirect stdout and
 * stderr to truncated files and set the working directory inside the child. WaitEnd reaps the
 * child with waitpid, blocking or polling, and records how it ended. Signal and the destructor act
 * only on a child not yet reaped.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace {

// The pointers point into the texts' own buffers, so the texts must stay alive and unchanged until
// spawning is done. The null at the end ends the list as exec expects.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

int SignalNumber(ProcessSignal signal) {
    switch (signal) {
        case ProcessSignal::Interrupt: return SIGINT;
        case ProcessSignal::Terminate: return SIGTERM;
        case ProcessSignal::Hangup: return SIGHUP;
        case ProcessSignal::Abort: return SIGABRT;
        case ProcessSignal::Kill: return SIGKILL;
    }
    // Reached only for a value outside the enum's members.
    return SIGTERM;
}

}  // namespace

CChildProcess::~CChildProcess() {
    if (m_pid != 0 && !m_ended) {
        kill(static_cast<pid_t>(m_pid), SIGKILL);
        WaitEnd(-1);
    }
}

bool CChildProcess::Start(const std::string& program, const Options& options, int* error) {
    // m_pid is never reset, so each object starts at most one child.
    if (m_pid != 0) {
        if (error) *error = EBUSY;
        return false;
    }
    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environment = options.environment.empty() ? CurrentEnvironment() : options.environment;
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (!options.stdoutPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdoutPath.c_str(), flags, 0644);
    if (!options.stderrPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderrPath.c_str(), flags, 0644);
    if (!options.workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

    pid_t pid = 0;
    // posix_spawn does not search PATH, so program must be a path to the file.
    int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        if (error) *error = result;
        return false;
    }
    m_pid = static_cast<uint32_t>(pid);
    m_ended = false;
    m_exitCode = -1;
    m_endSignal = 0;
    return true;
}

bool CChildProcess::WaitEnd(int timeoutMs) {
    if (m_pid == 0) return false;
    if (m_ended) return true;
    using Clock = std::chrono::steady_clock;
    // A negative time-out makes waitpid block. Otherwise waitpid is polled with WNOHANG every 5 ms
    // until the deadline, so a time-out of 0 checks once.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(static_cast<pid_t>(m_pid), &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (done < 0 && errno == EINTR) continue;
        // Other errors leave m_ended false, so a later call tries again.
        if (done < 0) return false;
        if (done == static_cast<pid_t>(m_pid)) {
            m_ended = true;
            m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m_endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool CChildProcess::Signal(ProcessSignal signal) {
    // After reaping, the pid may belong to another process, so an ended child is never signalled.
    if (m_pid == 0 || m_ended) return false;
    return kill(static_cast<pid_t>(m_pid), SignalNumber(signal)) == 0;
}

std::vector<std::string> CurrentEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) environment.emplace_back(*entry);
    return environment;
}
