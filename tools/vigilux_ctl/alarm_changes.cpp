#include "alarm_changes.h"

#include <map>
#include <utility>

#include "alarm_listing.h"

namespace {

using Key = std::pair<std::string, std::string>;  // board, alarm

std::map<Key, const AlarmStateRecord*> Index(const AlarmStates& states) {
    std::map<Key, const AlarmStateRecord*> index;
    if (states.serverAlarm) index[{kSiteBoard, states.serverAlarm->label}] = &*states.serverAlarm;
    for (const BoardStateRecord& board : states.boards)
        for (const AlarmStateRecord& alarm : board.alarms) index[{BoardName(board.serial), alarm.label}] = &alarm;
    return index;
}

bool Active(const AlarmStateRecord* alarm) {
    return alarm && alarm->enabled && alarm->active;
}

}  // namespace

std::vector<AlarmChange> AlarmChanges(const AlarmStates& before, const AlarmStates& after) {
    const auto was = Index(before);
    std::vector<AlarmChange> changes;
    for (const auto& [key, alarm] : Index(after)) {
        auto found = was.find(key);
        const AlarmStateRecord* old = found == was.end() ? nullptr : found->second;
        // A new "since" with the same state is an end and a start between two listings.
        const bool again = Active(old) && Active(alarm) && old->since != alarm->since;
        if (Active(old) && (!Active(alarm) || again))
            changes.push_back({key.first, key.second, false, again ? std::string() : alarm->since});
        if (Active(alarm) && (!Active(old) || again)) changes.push_back({key.first, key.second, true, alarm->since});
    }
    return changes;
}

std::string ChangeLine(const AlarmChange& change) {
    std::string line = change.board + "  " + change.alarm + "  " + (change.started ? "started" : "ended");
    if (!change.when.empty()) line += "  " + change.when;
    return line;
}
