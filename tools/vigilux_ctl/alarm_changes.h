#pragma once
// What changed between listings of a monitor's alarm states: the alarms
// that started and those that ended, for `watch`.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bus/alarm_states.h"

struct AlarmChange {
    std::string board;  // BoardName, or kSiteBoard for the server alarm
    std::string alarm;
    bool started;       // false: ended
    std::string when;   // the alarm's "since"; "" when it ended and started again between two listings
};

// Remembers the last known state of every alarm it was shown. An alarm that
// is missing from a listing (its board is reconnecting) keeps its last
// state, so that an end that happened meanwhile is still seen.
class CAlarmChangeTracker {
public:
    // The changes since the listing before; the first listing only sets the
    // baseline. An alarm seen for the first time counts as started when it
    // is active. Disabled alarms count as not active.
    std::vector<AlarmChange> Update(const AlarmStates& states);

private:
    struct Known {
        bool active;
        std::string since;
    };
    std::map<std::pair<std::string, std::string>, Known> m_known;  // board, alarm
    bool m_baseline = false;
};

// "SN1001  Studio level  started  2026/12/13 10:00:00"
std::string ChangeLine(const AlarmChange& change);
