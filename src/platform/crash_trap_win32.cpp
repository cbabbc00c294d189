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
// Room kept on every thread's stack for the report of a stack overflow.
constexpr ULONG kOverflowReserveBytes = 64 * 1024;

std::atomic<CrashCallback> g_callback{nullptr};
std::atomic<int> g_exitCode{0};
std::atomic<DWORD> g_reporter{0};

DWORD WINAPI ReportTimeLimit(void*) {
    Sleep(kReportTimeLimitMs);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(g_exitCode.load()));
    return 0;
}

LONG WINAPI OnFault(EXCEPTION_POINTERS* exception) {
    const DWORD self = GetCurrentThreadId();
    DWORD first = 0;
    if (!g_reporter.compare_exchange_strong(first, self)) {
        // The report itself faulted: end without it.
        if (first == self) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(g_exitCode.load()));
        // Another thread reports; it ends the process.
        for (;;) Sleep(INFINITE);
    }
    CreateThread(nullptr, 64 * 1024, ReportTimeLimit, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    const CrashContext context{exception, self};
    if (CrashCallback callback = g_callback.load()) callback(context);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(g_exitCode.load()));
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void CrashTrapInstall(CrashCallback callback, int exitCode) {
    g_exitCode = exitCode;
    g_callback = callback;
    // No error boxes: a service has nobody to click them away.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(OnFault);
}

CCrashTrapThread::CCrashTrapThread() {
    ULONG reserve = kOverflowReserveBytes;
    SetThreadStackGuarantee(&reserve);
}

CCrashTrapThread::~CCrashTrapThread() = default;

bool CrashDumpWrite(const char* path, const CrashContext& context) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_WRITE_THROUGH, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    MINIDUMP_EXCEPTION_INFORMATION exception{context.threadId, context.exception, FALSE};
    const BOOL written = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                                           context.exception ? &exception : nullptr, nullptr, nullptr);
    FlushFileBuffers(file);
    CloseHandle(file);
    return written != FALSE;
}
