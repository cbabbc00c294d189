#include "platform/clock.h"

#include <windows.h>

#include <cstdio>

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

bool LocalZoneOffset(time_t when, std::string& out) {
    // The C runtime's "%z" gives the zone's name here, not its offset: the
    // local broken-down time read back as UTC tells the offset.
    struct tm local {};
    if (localtime_s(&local, &when) != 0) return false;
    const time_t asUtc = _mkgmtime(&local);
    if (asUtc == static_cast<time_t>(-1)) return false;
    const long long minutes = static_cast<long long>(asUtc - when) / 60;
    const long long magnitude = minutes < 0 ? -minutes : minutes;
    char text[16];
    std::snprintf(text, sizeof text, "%c%02lld%02lld", minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    out = text;
    return true;
}
