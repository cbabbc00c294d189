#pragma once
// The site check for monitoring systems (Icinga, Nagios, Zabbix, cron): one
// line of text with performance data after "|", and the exit code of the
// monitoring-plugin convention.

#include <string>

#include "bus/alarm_states.h"

enum class CheckStatus { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

struct SiteCheck {
    CheckStatus status;
    std::string line;  // without a line end
};

// Critical when the device link is down or an enabled alarm is active (the
// server alarm included); warning when a board is absent; OK otherwise.
SiteCheck CheckSite(const AlarmStates& states);
// When no monitor answers: unknown, with the reason.
SiteCheck CheckUnknown(const std::string& reason);
