#pragma once
// Clocks and local time.

#include <cstdint>
#include <ctime>
#include <string>

// Milliseconds since boot, counting through suspend (the tick count).
uint64_t BootMilliseconds();
// Milliseconds since 1970-01-01 00:00:00 UTC.
uint64_t WallMilliseconds();
// Local broken-down time of a calendar time; false when it cannot be had.
bool LocalTime(time_t when, struct tm& out);
// The local time's offset from UTC at that time as mail headers write it
// ("+0100", "-0430"); false when it cannot be had.
bool LocalZoneOffset(time_t when, std::string& out);
