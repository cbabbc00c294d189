/*
 * Turns successive alarm-state listings into started and ended events. Update compares each alarm,
 * keyed by board name and label, with the state stored from earlier calls. ChangeLine renders one
 * change for printing.
 */
#include "alarm_changes.h"

#include "alarm_listing.h"

std::vector<AlarmChange> CAlarmChangeTracker::Update(const AlarmStates& states) {
    std::vector<AlarmChange> changes;
    auto see = [&](const std::string& board, const AlarmStateRecord& alarm) {
        const bool active = alarm.enabled && alarm.active;
        // A first sighting is stored as inactive with no since, so a new active alarm yields
        // exactly one start.
        auto [entry, added] = m_known.try_emplace({board, alarm.label}, Known{false, ""});
        Known& known = entry->second;
        if (m_baseline) {
            // A new "since" while active both times: it ended and started again.
            const bool again = known.active && active && known.since != alarm.since && !added;
            // An end carries the new since, so Psu active at t1 and then inactive at t3 gives
            // "ended t3"; a restart gives an end with no time.
            if (known.active && (!active || again)) changes.push_back({board, alarm.label, false, again ? "" : alarm.since});
            if (active && (!known.active || again)) changes.push_back({board, alarm.label, true, alarm.since});
        }
        known = {active, alarm.since};
    };
    if (states.serverAlarm) see(kSiteBoard, *states.serverAlarm);
    for (const BoardStateRecord& board : states.boards)
        for (const AlarmStateRecord& alarm : board.alarms) see(BoardName(board.serial), alarm);
    m_baseline = true;
    return changes;
}

std::string ChangeLine(const AlarmChange& change) {
    std::string line = change.board + "  " + change.alarm + "  " + (change.started ? "started" : "ended");
    if (!change.when.empty()) line += "  " + change.when;
    return line;
}
