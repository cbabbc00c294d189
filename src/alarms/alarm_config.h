#pragma once
// One configured alarm: a board variable (through its CAlarmVar), the event
// sinks to fire, and the state machine that turns the raw condition into
// alarm starts and ends. A change must hold for a minimum time before it
// counts; starts are limited to ratelimitCount per ratelimitPeriod; an end is
// reported only when asked for and when its start was not suppressed. Every
// change of state is written into the alarm's state element and reported to
// the owner through StateChanged.
//
// Times are milliseconds of the system tick, handed in by the caller as
// `now`; time texts are made by the caller. No locking here: the owner
// serialises every call (a board's alarms are updated from two threads).
// Also the record that event sinks read, hence the public fields.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "alarms/alarm_event_fwd.h"

namespace tinyxml2 {
class XMLElement;
}

class CAlarmVar;
class CCompactElement;

class CAlarmConfig {
public:
    // Called after every change of state; sets the owner's flag that its
    // state file must be written.
    using StateChangedCallback = std::function<void()>;

    explicit CAlarmConfig(StateChangedCallback stateChanged);
    // For the owner that installs an alarm another party made and loaded.
    void SetStateChanged(StateChangedCallback stateChanged) { m_stateChanged = std::move(stateChanged); }
    virtual ~CAlarmConfig();
    CAlarmConfig(const CAlarmConfig&) = delete;
    CAlarmConfig& operator=(const CAlarmConfig&) = delete;

    // Reads the process-wide defaults from the configuration's root element
    // ("ratelimit_period" minutes, "ratelimit_count", "mintime_in" and
    // "mintime_out" seconds, "send_events"); they apply to alarms loaded
    // afterwards. Before the first call: 5 starts per 5 minutes, 1 ms
    // minimum times, events sent.
    static void LoadDefaults(const tinyxml2::XMLElement& root);
    // False stops all event firing in the program; states are still kept.
    static bool SendEvents();

    // Reads one "alarm" element. False only when "variable" is missing and
    // required (the server alarm is loaded with skipVariable).
    virtual bool Load(const tinyxml2::XMLElement& element, bool skipVariable);
    // Writes the alarm back: "label", "variable", "process", "extension"
    // always; the other attributes only where the element has them already.
    virtual bool Save(tinyxml2::XMLElement& element) const;

    // Attaches the variable (not owned; may be null) and resolves the index
    // markers of its board variable into resolvedVariable: "%I%" by index
    // when 0 <= index <= indexMax (an index above that becomes -1), "%I2%"
    // by index2 when 0 <= index2 < index2Max. Unresolved markers stay.
    void BindVar(const CAlarmVar* boundVar);

    // A value read from the board. True when events are to be fired now;
    // false always while no variable is bound.
    bool Update(int64_t now, const std::string& value, const std::string& timeText);
    // The raw condition set directly (raw false = the alarm condition holds).
    bool SetCondition(int64_t now, bool raw, const std::string& value, const std::string& timeText);
    // Applies the minimum times and the rate limit; called on every cycle for
    // alarms whose minimum time may run out without a new value.
    bool Evaluate(int64_t now, const std::string& timeText);

    // Writes the state into stateElement (nothing while it is null). A start
    // first keeps the period before it as a "previous" child, newest first,
    // at most kHistoryMax of them. initial (a freshly made element) skips that.
    void SaveState(bool initial, const std::string& timeText);
    // (start_time, end_time) of every child of stateElement, newest first;
    // missing attributes give empty texts.
    std::vector<std::pair<std::string, std::string>> GetHistory() const;

    static constexpr int kHistoryMax = 9;

    // Configuration.
    std::string label;
    std::string variable;
    std::string process;
    std::string extension;
    std::vector<std::string> events;
    int32_t index = -1;
    int32_t index2 = -1;
    bool enable = false;
    bool warnOnRestore = false;
    int32_t ratelimitCount;
    int32_t ratelimitPeriod;  // ms
    int32_t mintimeIn = 1;    // ms
    int32_t mintimeOut = 1;   // ms

    // Binding.
    const CAlarmVar* var = nullptr;
    std::string resolvedVariable;        // the name sent to the board
    std::vector<AlarmEventPtr> sinks;    // clones of the named sinks, owned
    CCompactElement* stateElement = nullptr;  // in the owner's state file

    // State. state and conditionRaw: true = normal, false = alarm.
    bool state = true;
    bool conditionRaw = true;
    int64_t changedAt;               // when conditionRaw last changed
    int64_t windowStart = 0;         // start of the rate-limit window
    int32_t windowCount = 0;         // starts counted in the window
    int32_t missedCount = 0;         // starts suppressed in the window
    int32_t missedToReport = 0;      // suppressed starts of the window before
    std::string lastValue;           // the value that went with the last change
    std::string previousValue;       // Match's previous value (operator "ch")
    std::string currentValue;        // the value last reported (operators' view)
    uint64_t startsTotal = 0;        // starts since the alarm was made, suppressed ones too
    uint64_t missedTotal = 0;        // starts the rate limit suppressed since then
    bool evaluateOnly = false;       // the board worker's own mark

private:
    // A start in the rate-limit window: true when it is to be reported.
    bool CountStart(int64_t now);

    StateChangedCallback m_stateChanged;
};
