/*
 * Gives the alarm model its tick clock and formats local times with strftime into a fixed buffer.
 */
#include "base/time_text.h"

#include "platform/clock.h"

uint64_t TickMilliseconds() {
    return BootMilliseconds();
}

std::string LocalTimeText(time_t when, const char* format) {
    struct tm local {};
    if (!LocalTime(when, local)) return {};
    char buffer[128];
    // strftime returns 0 when the text does not fit in 128 bytes, which yields an empty string.
    size_t length = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, length);
}

std::string TimeText(time_t when) {
    return LocalTimeText(when, "%Y/%m/%d %H:%M:%S");
}

std::string NowTimeText() {
    return TimeText(std::time(nullptr));
}

std::string NowDateText() {
    return LocalTimeText(std::time(nullptr), "%Y/%m/%d");
}
