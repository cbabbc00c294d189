/*
 * Builds the names of machine-wide named objects and provides the Windows files' process-wide
 * Winsock start-up and single-socket poll.
 */
#include "platform/win32_support.h"

#include <cstdio>
#include <mutex>

#include "platform/system_dirs.h"

std::string ObjectNameSuffix() {
    std::string suffix = GetEnvironment("QUORIX_NAMESPACE");
    if (!suffix.empty()) return suffix;
    const std::string runtime = GetEnvironment("QUORIX_RUNTIME_DIR");
    // With neither variable set the suffix is empty, so every process on the machine shares the
    // same names.
    if (runtime.empty()) return {};
    // FNV-1a: short, stable, and the same in every process of a test.
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : runtime) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[20];
    // An underscore and sixteen zero-padded hex digits make 17 characters plus the terminator,
    // within the 20-byte buffer.
    std::snprintf(text, sizeof text, "_%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::string GlobalObjectName(const std::string& name) {
    return "Global\\" + name + ObjectNameSuffix();
}

std::string StopEventName(uint32_t pid) {
    return GlobalObjectName("QUORIX_STOP_" + std::to_string(pid));
}

bool EnsureWinsock() {
    static std::once_flag once;
    static bool started = false;
    // call_once makes concurrent first callers wait for a single WSAStartup; a failure is
    // remembered and never retried.
    std::call_once(once, [] {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

int PollSocket(SOCKET socket, short events, int timeoutMs) {
    WSAPOLLFD entry{};
    entry.fd = socket;
    entry.events = events;
    // Any negative timeout becomes -1, which WSAPoll treats as waiting without limit.
    const int ready = WSAPoll(&entry, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (ready < 0) return -1;
    return ready > 0 ? 1 : 0;
}
