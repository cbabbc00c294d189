/*
 * Turns a template into the text of an alarm event by replacing placeholders one step after
 * another, each step a ReplaceAll over the whole text. Helpers build the server name, start time,
 * missed count and history texts from the alarm. The multi-board flag is a process-wide atomic
 * that ServerText reads. Because the steps run in sequence, text inserted by one step can still be
 * expanded by a later step.
 */
#include "events/expand_template.h"

#include <atomic>

#include "base/compact_element.h"

#include "alarms/alarm_config.h"
#include "alarms/alarm_var.h"
#include "base/log.h"
#include "base/text.h"

namespace {

// Atomic, so it may be set and read from different threads without a lock.
std::atomic<bool> g_multiBoard{false};

constexpr const char* kServer = "%%SERVER%%";
constexpr const char* kSerial = "%%SERIAL%%";
constexpr const char* kConfigLabel = "%%CONFIG_LABEL%%";
constexpr const char* kAlarmLabel = "%%ALARM_LABEL%%";
constexpr const char* kVariable = "%%VARIABLE%%";
constexpr const char* kCurrentValue = "%%CURRENT_VALUE%%";
constexpr const char* kDateTime = "%%DATETIME%%";
constexpr const char* kStartDateTime = "%%START_DATETIME%%";
constexpr const char* kMissed = "%%MISSED%%";
constexpr const char* kHistory = "%%HISTORY%%";

std::string ServerText(const std::string& siteName, const std::string& source) {
    // The server alarm's own events come from the site itself: naming it as
    // a board of itself ("My Site (SNMy Site)") would be wrong.
    if (!g_multiBoard.load() || source == siteName)
        return siteName;
    // With the flag set, site "Studio A" and source "12345" give "Studio A (SN12345)".
    return StringFormat("%s (SN%s)", siteName.c_str(), source.c_str());
}

std::string StartTimeText(const CAlarmConfig& alarm) {
    const char* text = alarm.stateElement ? alarm.stateElement->Attribute("start_time") : nullptr;
    // A missing state element or attribute yields an empty string, so the placeholder is removed
    // rather than left.
    return text ? text : "";
}

std::string MissedText(const CAlarmConfig& alarm) {
    // A count of zero or less removes the placeholder entirely.
    if (alarm.missedToReport <= 0)
        return "";
    return StringFormat("(There were %d alarms that were not sent due to rate limit)", alarm.missedToReport);
}

std::string HistoryText(const CAlarmConfig& alarm) {
    std::string text = "History:\n";
    // One line per start and end pair, in the order GetHistory returns them; an empty end leaves
    // nothing after "to".
    for (const auto& [start, end] : alarm.GetHistory())
        text += StringFormat(" Alarm From %s to %s\n", start.c_str(), end.c_str());
    return text;
}

bool Contains(const std::string& text, const char* placeholder) { return text.find(placeholder) != std::string::npos; }

}  // namespace

bool MultiBoard() { return g_multiBoard.load(); }

void SetMultiBoard(bool multiBoard) { g_multiBoard.store(multiBoard); }

std::string ExpandTemplate(const std::string& templateText, const std::string& siteName, const std::string& source,
                           const std::string& timeText, const CAlarmConfig& alarm, const std::string& message,
                           const std::string& variableText, const std::string& valueText) {
    // The order matters: a label inserted for %%CONFIG_LABEL%% that holds %%DATETIME%% still gets
    // the time.
    std::string text = ReplaceAll(templateText, kServer, ServerText(siteName, source));
    text = ReplaceAll(text, kSerial, source);
    text = ReplaceAll(text, kConfigLabel, message.empty() ? alarm.label : message);
    text = ReplaceAll(text, kAlarmLabel, alarm.var ? alarm.var->label : std::string());
    text = ReplaceAll(text, kVariable, variableText);
    text = ReplaceAll(text, kCurrentValue, valueText);
    text = ReplaceAll(text, kDateTime, timeText);
    // A start has no start time to report yet: the placeholder stays.
    if (alarm.state)
        text = ReplaceAll(text, kStartDateTime, StartTimeText(alarm));
    // The Contains checks spare building the missed and history texts when the template has no use
    // for them.
    if (Contains(text, kMissed))
        text = ReplaceAll(text, kMissed, MissedText(alarm));
    if (Contains(text, kHistory))
        text = ReplaceAll(text, kHistory, HistoryText(alarm));
    return text;
}
