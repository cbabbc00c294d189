#pragma once
// What changed between two listings of a monitor's alarm states: the alarms
// that started and those that ended, for `watch`.

#include <string>
#include <vector>

#include "bus/alarm_states.h"

struct AlarmChange {
    std::string board;  // BoardName, or kSiteBoard for the server alarm
    std::string alarm;
    bool started;       // false: ended
    std::string when;   // the alarm's "since"
};

// An alarm new in `after` counts as started when it is active. Disabled
// alarms do not count.
std::vector<AlarmChange> AlarmChanges(const AlarmStates& before, const AlarmStates& after);
// "SN1001  Studio level  started  2026/12/13 10:00:00"
std::string ChangeLine(const AlarmChange& change);
