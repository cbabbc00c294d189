#pragma once
// The operator's listing of a monitor's alarm states: a table for people,
// or JSON Lines (one object per alarm) for scripts.

#include <string>

#include "bus/alarm_states.h"

// The board column: "SN" + serial; the server alarm's is kSiteBoard.
std::string BoardName(const std::string& serial);
constexpr const char* kSiteBoard = "site";

// The table (board, alarm, state, since, value, starts), then a line on the
// device link and the boards, and the monitor's extra figures. activeOnly
// leaves out the alarms that are not in alarm.
std::string AlarmTable(const AlarmStates& states, bool activeOnly);
// One JSON object a line: board, serial, address, alarm, variable, active,
// enabled, since, value, starts, missed, starts_total, missed_total; the
// server alarm has "board" kSiteBoard and empty serial and address.
std::string AlarmJsonLines(const AlarmStates& states, bool activeOnly);
