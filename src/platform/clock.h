#pragma once
// Clocks and local time.

#include <cstdint>
#include <ctime>

// Milliseconds since boot, counting through suspend (the tick count).
uint64_t BootMilliseconds();
// Milliseconds since 1970-01-01 00:00:00 UTC.
uint64_t WallMilliseconds();
// Local broken-down time of a calendar time; false when it cannot be had.
bool LocalTime(time_t when, struct tm& out);
