/*
 * Turns console control events and stop requests from another instance into results of Wait. The
 * console handler and Interrupt each count their request and set the auto-reset event g_wake. Wait
 * takes one count per call, stop requests before interrupts. Otherwise it sleeps on g_wake and on
 * the manual-reset named event that StopEventName gives for this process. The events are made
 * once, by whichever call comes first.
 */
#include "platform/stop_signals.h"

#include <atomic>
#include <mutex>

#include "platform/win32_support.h"

namespace {

// Wakes Wait; the counts tell a stop request from an Interrupt.
HANDLE g_wake = nullptr;
// Set by another instance that is asked to stop this one (StopProcess).
HANDLE g_stopEvent = nullptr;
std::atomic<int> g_requests{0};
std::atomic<int> g_interrupts{0};
std::once_flag g_once;

bool EnsureEvents() {
    std::call_once(g_once, [] {
        g_wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        // The event is manual-reset, so a stop set before Wait runs is still seen; Wait resets it
        // when it reports the stop.
        g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, StopEventName(GetCurrentProcessId()).c_str());
    });
    // Only g_wake is required; without the named event, Wait waits on g_wake alone.
    return g_wake != nullptr;
}

// Runs on a thread of its own that the system starts.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            ++g_requests;
            SetEvent(g_wake);
            return TRUE;
        default:
            // Other events go on to the next handler.
            return FALSE;
    }
}

// Decrements count only while it is above zero, retrying when another thread changed it, so each
// request is reported once: with 2 pending, two calls return true and the third returns false.
bool Take(std::atomic<int>& count) {
    int value = count.load();
    while (value > 0) {
        if (count.compare_exchange_weak(value, value - 1)) return true;
    }
    return false;
}

}  // namespace

namespace StopSignals {

bool Install() {
    return EnsureEvents() && SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void Restore() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

Received Wait(int timeoutMs) {
    if (!EnsureEvents()) return Received::Error;
    // A negative time-out waits without limit (INFINITE below), so its deadline goes unused.
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (Take(g_requests)) return Received::Stop;
        if (Take(g_interrupts)) return Received::Nothing;
        HANDLE handles[2] = {g_wake, g_stopEvent};
        const DWORD count = g_stopEvent != nullptr ? 2 : 1;
        DWORD wait = INFINITE;
        if (timeoutMs >= 0) {
            const ULONGLONG now = GetTickCount64();
            wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        }
        const DWORD result = WaitForMultipleObjects(count, handles, FALSE, wait);
        if (result == WAIT_OBJECT_0 + 1) {
            // The reset is needed because the event stays set, which would make every later Wait
            // return Stop.
            ResetEvent(g_stopEvent);
            return Received::Stop;
        }
        if (result == WAIT_TIMEOUT) return Received::Nothing;
        // When g_wake woke the wait, the loop goes back to take the count it stands for; if there
        // is none, it waits again with the time left.
        if (result != WAIT_OBJECT_0) return Received::Error;
    }
}

void Interrupt() {
    if (!EnsureEvents()) return;
    ++g_interrupts;
    SetEvent(g_wake);
}

}  // namespace StopSignals
