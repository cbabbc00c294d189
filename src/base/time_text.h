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
