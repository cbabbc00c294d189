#pragma once
// Time as the alarm model and the event texts see it.

#include <cstdint>
#include <ctime>
#include <string>

// Milliseconds of the system tick (since boot); the alarm model's clock.
uint64_t TickMilliseconds();
// Local time as "%Y/%m/%d %H:%M:%S".
std::string TimeText(time_t when);
std::string NowTimeText();
// Local date as "%Y/%m/%d".
std::string NowDateText();
// Local time in any strftime format ("" when it cannot be had).
std::string LocalTimeText(time_t when, const char* format);
