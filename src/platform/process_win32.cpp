/*
 * Answers the process queries with process handles. ProcessAlive and WaitProcessEnd wait on a
 * handle, ProcessIsThisProgram compares image paths without regard to case, and StopProcess either
 * sets the instance's stop event or terminates the process.
 */
#include "platform/process.h"

#include <chrono>
#include <thread>

#include "platform/win32_support.h"

namespace {

std::string ImagePath(HANDLE process) {
    char path[MAX_PATH * 4] = {};
    DWORD size = sizeof path;
    // size comes back as the count of characters written, without the terminator.
    return QueryFullProcessImageNameA(process, 0, path, &size) ? std::string(path, size) : std::string();
}

bool SamePath(const std::string& a, const std::string& b) {
    // An empty first path never matches, so a failed image query gives false.
    return !a.empty() && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), static_cast<int>(a.size()),
                                        b.c_str(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

}  // namespace

uint32_t CurrentProcessId() {
    return GetCurrentProcessId();
}

std::string SelfExecutablePath() {
    char path[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    // A length that fills the buffer means the path was cut short, and "" is returned.
    return length == 0 || length >= sizeof path ? std::string() : std::string(path, length);
}

bool ProcessAlive(uint32_t pid) {
    if (pid == 0) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    // A process that exists but refuses access still counts as alive.
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    // A process handle is signaled once the process ends, so a zero wait times out only while it
    // runs.
    const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return alive;
}

bool ProcessIsThisProgram(uint32_t pid) {
    if (pid == 0 || pid == CurrentProcessId()) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return false;
    const std::string path = ImagePath(process);
    CloseHandle(process);
    return SamePath(path, ImagePath(GetCurrentProcess()));
}

bool StopProcess(uint32_t pid, bool force, int* error) {
    if (!force) {
        // The instance waits on its stop event (stop_signals_win32.cpp).
        HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, StopEventName(pid).c_str());
        if (event == nullptr || !SetEvent(event)) {
            if (error) *error = static_cast<int>(GetLastError());
            if (event) CloseHandle(event);
            return false;
        }
        CloseHandle(event);
        return true;
    }
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    // The terminated process ends with exit code 1.
    if (process == nullptr || !TerminateProcess(process, 1)) {
        if (error) *error = static_cast<int>(GetLastError());
        if (process) CloseHandle(process);
        return false;
    }
    CloseHandle(process);
    return true;
}

bool WaitProcessEnd(uint32_t pid, int timeoutMs) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // When no handle can be had, the answer rests on ProcessAlive.
    if (process == nullptr) return !ProcessAlive(pid);
    // A negative time-out waits without limit.
    const DWORD wait = WaitForSingleObject(process, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    CloseHandle(process);
    return wait == WAIT_OBJECT_0;
}
