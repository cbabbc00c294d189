/*
 * POSIX clocks and local time. The two counters read CLOCK_BOOTTIME, which keeps counting through
 * suspend, and CLOCK_REALTIME, with nanoseconds cut to whole milliseconds. The zone offset comes
 * from strftime's numeric %z.
 */
#include "platform/clock.h"

#include <time.h>

uint64_t BootMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint64_t WallMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

bool LocalTime(time_t when, struct tm& out) {
    return localtime_r(&when, &out) != nullptr;
}

bool LocalZoneOffset(time_t when, std::string& out) {
    struct tm local {};
    char zone[16] = {};
    if (!localtime_r(&when, &local) || strftime(zone, sizeof zone, "%z", &local) == 0) return false;
    out = zone;
    return true;
}
