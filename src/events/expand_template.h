#pragma once
// The placeholder expansion shared by the log and mail sinks: a template
// such as "%%DATETIME%% Alarm: %%CONFIG_LABEL%% at %%SERVER%%\n" becomes the
// final text from the alarm and the arguments of the fire call.

#include <string>

class CAlarmConfig;

// Replaces, in this order: %%SERVER%%, %%SERIAL%%, %%CONFIG_LABEL%%,
// %%ALARM_LABEL%%, %%VARIABLE%% (variableText), %%CURRENT_VALUE%%
// (valueText), %%DATETIME%%, %%START_DATETIME%% (only for an end event, the
// alarm's state being true), %%MISSED%% and %%HISTORY%%. An inserted text is
// not expanded again by its own step.
std::string ExpandTemplate(const std::string& templateText, const std::string& siteName, const std::string& source,
                           const std::string& timeText, const CAlarmConfig& alarm, const std::string& message,
                           const std::string& variableText, const std::string& valueText);

// Process-wide: set by the alarm server once the device server lists its
// boards. While set, %%SERVER%% names a board as "<site> (SN<serial>)".
// Safe to read and set from any thread.
bool MultiBoard();
void SetMultiBoard(bool multiBoard);
