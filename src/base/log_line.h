#pragma once
// The two line formats of the logger and its day-change line. Used by the
// line formatter (log.cpp); separate so that tests can hand in any time.

#include <cstdint>
#include <ctime>
#include <string>

// Builds one queue item: a day-change line when the local day or year
// differs from lastDay (which is then updated), then the time-stamped line.
// With threadIds (after the logger's Open) the calling thread's identifier
// stands in upper-case hexadecimal, right-aligned in 8 characters.
std::string ComposeLogLine(struct tm& lastDay, const struct tm& now, int milliseconds, bool threadIds,
                           uint32_t threadId, const std::string& text);

// Switches the line format to the one with thread identifiers (CLogger::Open).
void SetLogThreadIds(bool on);
