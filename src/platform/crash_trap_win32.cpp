#include "platform/crash_trap.h"

#include <windows.h>
#include <dbghelp.h>

#include <atomic>

// What the fault handler knows of a fault on Windows.
struct CrashContext {
    EXCEPTION_POINTERS* exception;
    DWORD threadId;
};

namespace {

// A report that has not ended by then is cut short: the process still ends,
// with the same exit code.
constexpr DWORD kReportTimeLimitMs = 20000;
// Room kept on every thread's stack for the fault handler.
constexpr ULONG kOverflowReserveBytes = 64 * 1024;
// The report runs on a thread of its own, made at install time, so that a
// thread whose stack ran over is reported too.
constexpr SIZE_T kReporterStackBytes = 1024 * 1024;

std::atomic<CrashCallback> g_callback{nullptr};
std::atomic<int> g_exitCode{0};
// The first faulting thread; it alone reports, the others wait for the end.
std::atomic<DWORD> g_reporter{0};
std::atomic<DWORD> g_reporterThread{0};
std::atomic<const CrashContext*> g_pending{nullptr};
HANDLE g_reportRequested = nullptr;
HANDLE g_reportDone = nullptr;

[[noreturn]] void EndProcess() {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(g_exitCode.load()));
    for (;;) Sleep(INFINITE);
}

DWORD WINAPI Reporter(void*) {
    WaitForSingleObject(g_reportRequested, INFINITE);
    if (CrashCallback callback = g_callback.load()) callback(*g_pending.load());
    SetEvent(g_reportDone);
    return 0;
}

LONG WINAPI OnFault(EXCEPTION_POINTERS* exception) {
    const DWORD self = GetCurrentThreadId();
    // The report itself faulted: end without it.
    if (self == g_reporterThread.load()) EndProcess();
    DWORD first = 0;
    if (!g_reporter.compare_exchange_strong(first, self)) {
        if (first == self) EndProcess();
        // Another thread reports; it ends the process.
        for (;;) Sleep(INFINITE);
    }
    const CrashContext context{exception, self};
    if (g_reportRequested && g_reportDone) {
        g_pending = &context;
        SetEvent(g_reportRequested);
        WaitForSingleObject(g_reportDone, kReportTimeLimitMs);
    } else if (CrashCallback callback = g_callback.load()) {
        // No reporter thread could be made: report here.
        callback(context);
    }
    EndProcess();
}

// A stack that ran over leaves the fault handling one page: the report is
// started from the first handler the system calls, before it walks the
// stack's frames. Every other fault goes the usual way to OnFault, after
// the frames that may handle it.
LONG WINAPI OnStackOverflow(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
    return OnFault(exception);
}

}  // namespace

void CrashTrapInstall(CrashCallback callback, int exitCode) {
    g_exitCode = exitCode;
    g_callback = callback;
    g_reportRequested = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_reportDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD reporterId = 0;
    HANDLE reporter = g_reportRequested && g_reportDone
                          ? CreateThread(nullptr, kReporterStackBytes, Reporter, nullptr,
                                         STACK_SIZE_PARAM_IS_A_RESERVATION, &reporterId)
                          : nullptr;
    if (reporter) {
        g_reporterThread = reporterId;
        CloseHandle(reporter);
    } else {
        g_reportRequested = g_reportDone = nullptr;
    }
    // No error boxes: a service has nobody to click them away.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    AddVectoredExceptionHandler(1, OnStackOverflow);
    SetUnhandledExceptionFilter(OnFault);
}

CCrashTrapThread::CCrashTrapThread() {
    ULONG reserve = kOverflowReserveBytes;
    SetThreadStackGuarantee(&reserve);
}

CCrashTrapThread::~CCrashTrapThread() = default;

namespace {

// What goes into the dump: every thread with its extended record, every
// module that memory refers to, no memory beyond what the dump types take.
BOOL CALLBACK DumpFilter(void*, const PMINIDUMP_CALLBACK_INPUT input, PMINIDUMP_CALLBACK_OUTPUT output) {
    if (!input || !output) return FALSE;
    switch (input->CallbackType) {
    case IncludeThreadCallback:
    case IncludeModuleCallback:
    case ThreadCallback:
    case ThreadExCallback:
        return TRUE;
    case ModuleCallback:
        if (!(output->ModuleWriteFlags & ModuleReferencedByMemory)) output->ModuleWriteFlags &= ~ModuleWriteModule;
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

bool CrashDumpWrite(const char* path, const CrashContext& context) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_WRITE_THROUGH, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // The exception record lies in this process.
    MINIDUMP_EXCEPTION_INFORMATION exception{context.threadId, context.exception, FALSE};
    MINIDUMP_CALLBACK_INFORMATION filter{DumpFilter, nullptr};
    const auto types = static_cast<MINIDUMP_TYPE>(MiniDumpWithIndirectlyReferencedMemory | MiniDumpScanMemory);
    const BOOL written = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, types,
                                           context.exception ? &exception : nullptr, nullptr, &filter);
    FlushFileBuffers(file);
    CloseHandle(file);
    return written != FALSE;
}
