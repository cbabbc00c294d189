#include "platform/clock.h"

#include <windows.h>

uint64_t BootMilliseconds() {
    return GetTickCount64();
}

uint64_t WallMilliseconds() {
    // 100 ns intervals since 1601-01-01.
    constexpr uint64_t kUnixEpoch = 116444736000000000ull;
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return (ticks - kUnixEpoch) / 10000u;
}

bool LocalTime(time_t when, struct tm& out) {
    return localtime_s(&out, &when) == 0;
}
