/*
 * Builds the operator's alarm views from an AlarmStates snapshot. Rows takes the server alarm
 * first, then each board's alarms in order, optionally keeping only those that are both active and
 * enabled. AlarmTable lays those rows out as padded columns and appends Summary's lines on the
 * link, the boards and the figures. AlarmJsonLines writes one escaped JSON object per row. Device
 * and configuration texts pass through OneLine in the table and JsonText in JSON.
 */
#include "alarm_listing.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {


// Points into the AlarmStates passed to Rows, so a row is valid only while that snapshot lives.
struct Row {
    const BoardStateRecord* board;  // null: the server alarm
    const AlarmStateRecord* alarm;
};

std::vector<Row> Rows(const AlarmStates& states, bool activeOnly) {
    std::vector<Row> rows;
    auto add = [&](const BoardStateRecord* board, const AlarmStateRecord& alarm) {
        // Under activeOnly an alarm that is active but disabled is left out; without activeOnly
        // every alarm is listed.
        if (!activeOnly || (alarm.active && alarm.enabled)) rows.push_back({board, &alarm});
    };
    if (states.serverAlarm) add(nullptr, *states.serverAlarm);
    for (const BoardStateRecord& board : states.boards)
        for (const AlarmStateRecord& alarm : board.alarms) add(&board, alarm);
    return rows;
}

// Disabled is checked before active, so an alarm that is both shows as disabled.
std::string StateText(const AlarmStateRecord& alarm) {
    if (!alarm.enabled) return "disabled";
    return alarm.active ? "ALARM" : "normal";
}

// Texts that come from configuration and devices are shown on one line.
std::string OneLine(const std::string& text) {
    std::string line = text;
    std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
    return line;
}

std::string JsonText(const std::string& text) {
    std::string json = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': json += "\\\""; break;
            case '\\': json += "\\\\"; break;
            case '\n': json += "\\n"; break;
            case '\r': json += "\\r"; break;
            case '\t': json += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    json += escaped;
                } else {
                    json += static_cast<char>(c);
                }
        }
    }
    return json + "\"";
}

std::string Summary(const AlarmStates& states) {
    size_t connected = 0;
    std::vector<std::string> absent;
    for (const BoardStateRecord& board : states.boards) {
        // Connected and present are separate fields; connected boards are only counted, while each
        // board that is not present is named.
        connected += board.connected ? 1 : 0;
        if (!board.present) absent.push_back(BoardName(board.serial));
    }
    std::string text = std::string("link to the device server: ") + (states.linkUp ? "up" : "down") + "; " +
                       std::to_string(states.boards.size()) + " boards, " + std::to_string(connected) + " connected";
    if (!absent.empty()) {
        text += ", " + std::to_string(absent.size()) + " absent:";
        for (const std::string& name : absent) text += " " + name;
    }
    text += "\n";
    for (const StatusFigure& figure : states.figures) {
        char value[40];
        // %.15g prints up to 15 significant digits with no trailing zeros, so 2.5 stays 2.5 and
        // 3.0 prints as 3.
        std::snprintf(value, sizeof value, "%.15g", figure.value);
        text += OneLine(figure.name) + ": " + value + "\n";
    }
    return text;
}

}  // namespace

std::string BoardName(const std::string& serial) {
    return "SN" + serial;
}

std::string AlarmTable(const AlarmStates& states, bool activeOnly) {
    std::vector<std::vector<std::string>> cells = {{"BOARD", "ALARM", "STATE", "SINCE", "VALUE", "STARTS"}};
    for (const Row& row : Rows(states, activeOnly)) {
        cells.push_back({row.board ? BoardName(row.board->serial) : kSiteBoard, OneLine(row.alarm->label),
                         StateText(*row.alarm), row.alarm->since, OneLine(row.alarm->value),
                         std::to_string(row.alarm->windowStarts)});
    }
    std::string text;
    // A table holding only its header means no row matched, and the message depends on activeOnly.
    if (cells.size() == 1) {
        text = activeOnly ? "no alarm active\n" : "no alarms configured\n";
    } else {
        std::vector<size_t> widths(cells[0].size(), 0);
        for (const auto& line : cells)
            for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
        for (const auto& line : cells) {
            std::string out;
            for (size_t i = 0; i < line.size(); ++i) {
                out += line[i];
                // Every column except the last is padded to its width plus two spaces, so the last
                // cell has no trailing blanks. For a column of width 5, a 3-character cell gets 4
                // spaces.
                if (i + 1 < line.size()) out += std::string(widths[i] - line[i].size() + 2, ' ');
            }
            text += out + "\n";
        }
    }
    return text + Summary(states);
}

std::string AlarmJsonLines(const AlarmStates& states, bool activeOnly) {
    std::string text;
    for (const Row& row : Rows(states, activeOnly)) {
        const AlarmStateRecord& alarm = *row.alarm;
        // The server alarm has no board, so its serial and address are empty strings.
        const std::string serial = row.board ? row.board->serial : "";
        text += "{\"board\":" + JsonText(row.board ? BoardName(serial) : kSiteBoard) +
                ",\"serial\":" + JsonText(serial) + ",\"address\":" + JsonText(row.board ? row.board->address : "") +
                ",\"alarm\":" + JsonText(alarm.label) + ",\"variable\":" + JsonText(alarm.variable) +
                ",\"active\":" + (alarm.active ? "true" : "false") +
                ",\"enabled\":" + (alarm.enabled ? "true" : "false") + ",\"since\":" + JsonText(alarm.since) +
                ",\"value\":" + JsonText(alarm.value) + ",\"starts\":" + std::to_string(alarm.windowStarts) +
                ",\"missed\":" + std::to_string(alarm.windowMissed) +
                ",\"starts_total\":" + std::to_string(alarm.startsTotal) +
                ",\"missed_total\":" + std::to_string(alarm.missedTotal) + "}\n";
    }
    return text;
}
