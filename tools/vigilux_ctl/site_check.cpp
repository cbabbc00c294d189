/*
 * Turns the monitor's alarm states into one monitoring-plugin line and its status. CheckSite
 * collects the enabled active alarms, the absent boards and the connected count, then picks the
 * status from them. It joins the text parts and appends performance data, one item per status
 * figure at the end. CheckUnknown builds the line for when no states could be read. Every name and
 * reason passes through Plain before it reaches a line.
 */
#include "site_check.h"

#include <cstdio>
#include <vector>

#include "alarm_listing.h"

namespace {

constexpr const char* kService = "QUORIXVIGILUX";
// The alarms named in the line; the rest are counted.
constexpr size_t kNamedMax = 5;

const char* StatusText(CheckStatus status) {
    switch (status) {
        case CheckStatus::Ok: return "OK";
        case CheckStatus::Warning: return "WARNING";
        case CheckStatus::Critical: return "CRITICAL";
        // Unknown and any value outside the enum both become "UNKNOWN".
        case CheckStatus::Unknown: break;
    }
    return "UNKNOWN";
}

// Names are reduced to characters a plugin line can carry.
std::string Plain(const std::string& text) {
    std::string plain;
    // A '|' would start the performance data early and a line end would cut the line, so each
    // becomes a space.
    for (char c : text) plain += (c == '|' || c == '\n' || c == '\r') ? ' ' : c;
    return plain;
}

std::string Names(const std::vector<std::string>& names) {
    std::string text;
    // At most kNamedMax names, comma-separated: seven names give the first five, then " and 2
    // more".
    for (size_t i = 0; i < names.size() && i < kNamedMax; ++i) text += (i ? ", " : "") + names[i];
    if (names.size() > kNamedMax) text += " and " + std::to_string(names.size() - kNamedMax) + " more";
    return text;
}

// A figure's label for the performance data: quotes where the name needs them.
std::string PerfLabel(const std::string& name) {
    // A name containing a space, '=' or a quote is wrapped in single quotes.
    return name.find_first_of(" ='") == std::string::npos ? name : "'" + name + "'";
}

}  // namespace

SiteCheck CheckSite(const AlarmStates& states) {
    std::vector<std::string> active;
    // The server alarm counts only when it is present, enabled and active.
    if (states.serverAlarm && states.serverAlarm->enabled && states.serverAlarm->active)
        active.push_back(Plain(states.serverAlarm->label));
    std::vector<std::string> absent;
    size_t connected = 0;
    for (const BoardStateRecord& board : states.boards) {
        connected += board.connected ? 1 : 0;
        if (!board.present) absent.push_back(Plain(BoardName(board.serial)));
        for (const AlarmStateRecord& alarm : board.alarms)
            if (alarm.enabled && alarm.active) active.push_back(Plain(BoardName(board.serial) + " " + alarm.label));
    }

    CheckStatus status = CheckStatus::Ok;
    std::vector<std::string> parts;
    // A down link or an active alarm sets Critical, while an absent board only lifts Ok to
    // Warning. So two alarms and one absent board read "CRITICAL - 2 alarms active: ...; 1 board
    // absent: ...".
    if (!states.linkUp) {
        status = CheckStatus::Critical;
        parts.push_back("device link down");
    }
    if (!active.empty()) {
        status = CheckStatus::Critical;
        parts.push_back(std::to_string(active.size()) + (active.size() == 1 ? " alarm" : " alarms") +
                        " active: " + Names(active));
    }
    if (!absent.empty()) {
        if (status == CheckStatus::Ok) status = CheckStatus::Warning;
        parts.push_back(std::to_string(absent.size()) + (absent.size() == 1 ? " board" : " boards") +
                        " absent: " + Names(absent));
    }
    if (parts.empty()) parts.push_back("no alarm active, device link up");

    std::string line = std::string(kService) + " " + StatusText(status) + " - ";
    for (size_t i = 0; i < parts.size(); ++i) line += (i ? "; " : "") + parts[i];
    line += " (" + std::to_string(states.boards.size()) + " boards, " + std::to_string(connected) + " connected)";
    // label=value;warn;crit;min
    line += " | alarms_active=" + std::to_string(active.size()) + ";;0;0" +
            " boards=" + std::to_string(states.boards.size()) + ";;;0" +
            " boards_connected=" + std::to_string(connected) + ";;;0" +
            " boards_absent=" + std::to_string(absent.size()) + ";0;;0" +
            " link_up=" + (states.linkUp ? "1" : "0") + ";;1:;0;1";
    // Each status figure follows with no thresholds, printed with up to 15 significant digits.
    for (const StatusFigure& figure : states.figures) {
        char value[40];
        std::snprintf(value, sizeof value, "%.15g", figure.value);
        line += " " + PerfLabel(Plain(figure.name)) + "=" + value;
    }
    return {status, line};
}

// The reason passes through Plain, so it cannot split the plugin line.
SiteCheck CheckUnknown(const std::string& reason) {
    return {CheckStatus::Unknown, std::string(kService) + " UNKNOWN - " + Plain(reason)};
}
