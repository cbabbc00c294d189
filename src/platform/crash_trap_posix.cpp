#include "platform/crash_trap.h"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "platform/crash_context_posix.h"

namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// The handler's stack holds the report's paths and command line and the
// unwinder's work; sanitizer runtimes make every frame far larger. Pages
// are only used when touched.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kHandlerStackBytes = 1024 * 1024;
#else
constexpr size_t kHandlerStackBytes = 256 * 1024;
#endif

// A report that has not ended by then (a lock of the system's libraries
// held by a thread that faulted too, a disk that does not answer) is cut
// short: the process still ends, with the same exit code.
constexpr unsigned kReportTimeLimitSeconds = 20;

std::atomic<CrashCallback> g_callback{nullptr};
std::atomic<int> g_exitCode{0};
// The thread that reports; 0 until a thread has faulted.
std::atomic<pid_t> g_reporter{0};

pid_t CurrentThreadId() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

void OnReportTimeLimit(int) {
    _exit(g_exitCode.load());
}

void StartReportTimeLimit() {
    struct sigaction action{};
    action.sa_handler = OnReportTimeLimit;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    sigset_t alarmOnly;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarmOnly, nullptr);
    alarm(kReportTimeLimitSeconds);
}

void OnFault(int, siginfo_t* info, void* machineContext) {
    const pid_t self = CurrentThreadId();
    pid_t first = 0;
    if (!g_reporter.compare_exchange_strong(first, self)) {
        // The report itself faulted: end without it.
        if (first == self) _exit(g_exitCode.load());
        // Another thread reports; it ends the process.
        for (;;) pause();
    }
    StartReportTimeLimit();
    const CrashContext context{info->si_signo, info, machineContext, self};
    g_callback.load()(context);
    _exit(g_exitCode.load());
}

}  // namespace

void CrashTrapInstall(CrashCallback callback, int exitCode) {
    // The first unwind loads the unwinder's library (which allocates): do it
    // now rather than on a crashed thread.
    void* frame[1];
    backtrace(frame, 1);

    g_exitCode = exitCode;
    g_callback = callback;
    struct sigaction action{};
    action.sa_sigaction = OnFault;
    // SA_NODEFER: a fault inside the report reaches OnFault again (and ends
    // the process with the exit code) instead of killing it outright.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigfillset(&action.sa_mask);
    for (int signal : kFaultSignals) sigdelset(&action.sa_mask, signal);
    for (int signal : kFaultSignals) sigaction(signal, &action, nullptr);
}

CCrashTrapThread::CCrashTrapThread() {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = kHandlerStackBytes + page;
    void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) return;
    // A guard page below: a handler that runs over faults instead of
    // writing into whatever lies there.
    mprotect(mapping, page, PROT_NONE);
    stack_t ours{};
    ours.ss_sp = static_cast<char*>(mapping) + page;
    ours.ss_size = kHandlerStackBytes;
    stack_t previous{};
    if (sigaltstack(&ours, &previous) != 0) {
        munmap(mapping, bytes);
        return;
    }
    m_mapping = mapping;
    m_mappingBytes = bytes;
    m_previousStack = previous.ss_sp;
    m_previousBytes = previous.ss_size;
    m_previousFlags = previous.ss_flags & SS_DISABLE;
}

CCrashTrapThread::~CCrashTrapThread() {
    if (!m_mapping) return;
    stack_t previous{};
    previous.ss_sp = m_previousStack;
    previous.ss_size = m_previousBytes;
    previous.ss_flags = m_previousFlags;
    sigaltstack(&previous, nullptr);
    munmap(m_mapping, m_mappingBytes);
}
