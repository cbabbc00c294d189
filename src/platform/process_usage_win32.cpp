/*
 * Fills ProcessUsage from GetProcessTimes, GetProcessMemoryInfo and GetProcessHandleCount on the
 * current process. Each figure is read on its own, and a failure only clears the result flag.
 */
#include "platform/process_usage.h"

#define PSAPI_VERSION 2  // the K32 functions of kernel32, no psapi.dll
#include <windows.h>
#include <psapi.h>

namespace {

double Seconds(const FILETIME& time) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    // 10000000 units make one second.
    return static_cast<double>(value.QuadPart) / 1e7;  // 100 ns units
}

}  // namespace

bool ReadProcessUsage(ProcessUsage& usage) {
    HANDLE self = GetCurrentProcess();
    bool complete = true;
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(self, &created, &exited, &kernel, &user))
        usage.cpuSeconds = Seconds(kernel) + Seconds(user);
    else
        complete = false;
    PROCESS_MEMORY_COUNTERS_EX memory {};
    if (GetProcessMemoryInfo(self, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
        usage.residentBytes = memory.WorkingSetSize;
        // Committed private memory stands in for the virtual size.
        usage.virtualBytes = memory.PrivateUsage;
    } else {
        complete = false;
    }
    DWORD handles = 0;
    if (GetProcessHandleCount(self, &handles))
        usage.openFiles = handles;
    else
        complete = false;
    return complete;
}
