/*
 * Loads configured alarms from XML and runs their state machine, with the program-wide defaults
 * held in atomics that LoadDefaults sets and each later Load copies. A board value enters through
 * Update, which asks the bound CAlarmVar to Match it; SetCondition notes when the raw condition
 * changes; Evaluate lets a change count once its minimum time has passed and asks CountStart
 * whether a start fits the rate-limit window. Each accepted change is written by SaveState into
 * the state element and reported through the owner's callback.
 */
#include "alarms/alarm_config.h"

#include <atomic>
#include <cstring>
#include <limits>

#include <tinyxml2.h>

#include "alarms/alarm_var.h"
#include "base/compact_element.h"
#include "base/text.h"
#include "base/time_text.h"

namespace {

// Units for ToMilliseconds: the file gives minimum times in seconds and rate-limit periods in
// minutes.
constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kMsPerMinute = 60000;
// A new alarm's condition counts as settled for this long already.
constexpr int64_t kSettledMs = 300000;

// Read by every alarm's loader and, for sendEvents, by every firing thread.
std::atomic<int32_t> g_ratelimitCount{5};
// 300000 ms is 5 minutes, the same as LoadDefaults gives when "ratelimit_period" is absent.
std::atomic<int32_t> g_ratelimitPeriod{300000};
std::atomic<int32_t> g_mintimeIn{1};
std::atomic<int32_t> g_mintimeOut{1};
std::atomic<bool> g_sendEvents{true};

// A present, non-empty attribute.
const char* ValueOf(const tinyxml2::XMLElement& element, const char* name) {
    const char* text = element.Attribute(name);
    return text && *text ? text : nullptr;
}

// Configured counts of seconds or minutes in ms, kept within int32 whatever
// the file says.
int32_t ToMilliseconds(int32_t count, int64_t unit) {
    // The product is taken in 64 bits, so 40000 minutes (2400000000 ms) clamps to 2147483647
    // instead of wrapping.
    const int64_t ms = static_cast<int64_t>(count) * unit;
    if (ms > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (ms < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(ms);
}

// Attribute helpers of the alarm element: an absent attribute keeps the
// fallback; integers read like atoi; booleans are true unless the text is
// something other than exactly "true".
int32_t IntAttribute(const tinyxml2::XMLElement& element, const char* name, int32_t fallback) {
    const char* text = element.Attribute(name);
    return text ? AtoI(text) : fallback;
}

bool TrueUnlessOtherwise(const tinyxml2::XMLElement& element, const char* name) {
    const char* text = element.Attribute(name);
    // Only the exact lowercase text disables: "True" or "" also give false.
    return !text || std::strcmp(text, "true") == 0;
}

// a - b, and a + b < c, for tick times that may come from a file.
int64_t SaturatingSub(int64_t a, int64_t b) {
    int64_t result;
    if (__builtin_sub_overflow(a, b, &result))
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return result;
}

bool SumBefore(int64_t a, int64_t b, int64_t c) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b < 0;  // below the smallest tick time: long over
    return sum < c;
}

int32_t Incremented(int32_t count) {
    // Counters stop at INT32_MAX instead of wrapping to negative.
    return count < std::numeric_limits<int32_t>::max() ? count + 1 : count;
}

}  // namespace

CAlarmConfig::CAlarmConfig(StateChangedCallback stateChanged)
    : ratelimitCount(g_ratelimitCount),
      ratelimitPeriod(g_ratelimitPeriod),
      changedAt(static_cast<int64_t>(TickMilliseconds()) - kSettledMs),
      m_stateChanged(std::move(stateChanged)) {}

CAlarmConfig::~CAlarmConfig() = default;

void CAlarmConfig::LoadDefaults(const tinyxml2::XMLElement& root) {
    // Stored before any alarm's Load reads them; alarms loaded earlier keep the values they
    // copied.
    g_ratelimitPeriod = ToMilliseconds(IntAttribute(root, "ratelimit_period", 5), kMsPerMinute);
    g_ratelimitCount = IntAttribute(root, "ratelimit_count", 5);
    g_mintimeIn = ToMilliseconds(IntAttribute(root, "mintime_in", 1), kMsPerSecond);
    g_mintimeOut = ToMilliseconds(IntAttribute(root, "mintime_out", 1), kMsPerSecond);
    const char* sendEvents = root.Attribute("send_events");
    g_sendEvents = !sendEvents || std::strcmp(sendEvents, "true") == 0;
}

bool CAlarmConfig::SendEvents() {
    return g_sendEvents;
}

bool CAlarmConfig::Load(const tinyxml2::XMLElement& element, bool skipVariable) {
    if (const char* text = element.Attribute("label"))
        label = text;
    if (!skipVariable) {
        const char* text = element.Attribute("variable");
        // label has already been taken from this element when the load fails here.
        if (!text)
            return false;
        variable = text;
    }
    if (const char* text = element.Attribute("events"))
        events = Split(text, '|');
    warnOnRestore = TrueUnlessOtherwise(element, "warn_on_restore");
    ratelimitCount = IntAttribute(element, "ratelimit_count", g_ratelimitCount);
    const char* period = element.Attribute("ratelimit_period");
    // A given period is in minutes and converted; the fallback default is already in ms.
    ratelimitPeriod = period ? ToMilliseconds(AtoI(period), kMsPerMinute) : g_ratelimitPeriod.load();
    // Zero, negative or absent minimum times take the defaults: only the
    // root element can make changes count at once.
    const int32_t in = IntAttribute(element, "mintime_in", 0);
    // Example: mintime_in="3" gives 3000 ms; "0" or "-2" take g_mintimeIn.
    mintimeIn = in > 0 ? ToMilliseconds(in, kMsPerSecond) : g_mintimeIn.load();
    const int32_t out = IntAttribute(element, "mintime_out", 0);
    mintimeOut = out > 0 ? ToMilliseconds(out, kMsPerSecond) : g_mintimeOut.load();
    enable = TrueUnlessOtherwise(element, "enable");
    index = IntAttribute(element, "index", -1);
    index2 = IntAttribute(element, "index2", -1);
    if (const char* text = element.Attribute("process"))
        process = text;
    if (const char* text = element.Attribute("extension"))
        extension = text;
    return true;
}

bool CAlarmConfig::Save(tinyxml2::XMLElement& element) const {
    element.SetAttribute("label", label.c_str());
    element.SetAttribute("variable", variable.c_str());
    element.SetAttribute("process", process.c_str());
    element.SetAttribute("extension", extension.c_str());
    // ValueOf skips absent and empty attributes, so an empty attribute is left empty.
    auto rewrite = [&element](const char* name, const std::string& text) {
        if (ValueOf(element, name))
            element.SetAttribute(name, text.c_str());
    };
    rewrite("enable", enable ? "true" : "false");
    std::string eventList;
    // Each name is followed by '|', so events a and b are written as "a|b|".
    for (const std::string& name : events)
        eventList += name + "|";
    rewrite("events", eventList);
    rewrite("warn_on_restore", warnOnRestore ? "true" : "false");
    rewrite("ratelimit_count", std::to_string(ratelimitCount));
    // Integer division: a 90000 ms period is written back as "1" minute.
    rewrite("ratelimit_period", std::to_string(ratelimitPeriod / kMsPerMinute));
    rewrite("mintime_in", std::to_string(mintimeIn / kMsPerSecond));
    rewrite("mintime_out", std::to_string(mintimeOut / kMsPerSecond));
    rewrite("index", std::to_string(index));
    rewrite("index2", std::to_string(index2));
    return true;
}

void CAlarmConfig::BindVar(const CAlarmVar* boundVar) {
    var = boundVar;
    // Reset on every bind, so a rebind starts from the variable's unresolved name.
    resolvedVariable = var ? var->variable : std::string();
    // Any negative index means "no index": never send "-5" to a board.
    if (!var || index < 0)
        return;
    // The cleared index is what Save later writes back as "-1".
    if (index > var->indexMax) {
        index = -1;
        return;
    }
    resolvedVariable = ReplaceAll(resolvedVariable, "%I%", std::to_string(index));
    // index2 is bounded strictly, unlike index: with index2Max 4, index2 3 resolves and 4 leaves
    // "%I2%". It is resolved only when index was.
    if (index2 >= 0 && index2 < var->index2Max)
        resolvedVariable = ReplaceAll(resolvedVariable, "%I2%", std::to_string(index2));
}

bool CAlarmConfig::Update(int64_t now, const std::string& value, const std::string& timeText) {
    if (!var)
        return false;
    currentValue = value;
    // A matching value gives raw false, the alarm condition.
    const bool raw = !var->Match(value, previousValue);
    return SetCondition(now, raw, value, timeText);
}

bool CAlarmConfig::SetCondition(int64_t now, bool raw, const std::string& value, const std::string& timeText) {
    // An unchanged condition only rechecks whether its minimum time has run out.
    if (raw == conditionRaw)
        return Evaluate(now, timeText);
    changedAt = now;
    conditionRaw = raw;
    lastValue = value;
    // Returning to normal waits mintimeOut; entering the alarm waits mintimeIn.
    const int32_t minimum = raw ? mintimeOut : mintimeIn;
    if (minimum > 0)
        return false;  // the minimum time starts now
    return Evaluate(now, timeText);
}

bool CAlarmConfig::Evaluate(int64_t now, const std::string& timeText) {
    if (conditionRaw == state)
        return false;
    const int32_t minimum = conditionRaw ? mintimeOut : mintimeIn;
    // Example: changedAt 10000, mintimeIn 3000: at now 12000 the 2000 ms elapsed are too few; from
    // 13000 the state changes.
    if (SaturatingSub(now, changedAt) < minimum)
        return false;
    state = conditionRaw;

    bool fire;
    if (state) {
        // An end is reported only when its start was (the counters still
        // hold the window of that start).
        fire = warnOnRestore && windowCount <= ratelimitCount;
    } else {
        ++startsTotal;
        fire = CountStart(now);
        if (!fire)
            ++missedTotal;
    }
    SaveState(false, timeText);
    if (m_stateChanged)
        m_stateChanged();
    return fire;
}

bool CAlarmConfig::CountStart(int64_t now) {
    // The window has expired when windowStart + ratelimitPeriod < now; the start opens a new
    // window as its first start, and the starts suppressed in the closed window move into
    // missedToReport.
    if (SumBefore(windowStart, ratelimitPeriod, now)) {
        missedToReport = missedCount;
        windowStart = now;
        windowCount = 1;
        missedCount = 0;
        return true;
    }
    const int32_t old = windowCount;
    windowCount = Incremented(old);
    // The old count is compared: with ratelimitCount 5, starts at counts 1 to 4 are reported,
    // giving five per window with the opening one. A count of zero or less still reports the
    // opening start of each window.
    if (old < ratelimitCount) {
        missedToReport = 0;
        return true;
    }
    missedCount = Incremented(missedCount);
    return false;
}

void CAlarmConfig::SaveState(bool initial, const std::string& timeText) {
    if (!stateElement)
        return;
    // A start keeps the period before it, if there was one.
    const char* startTime = stateElement->Attribute("start_time");
    const char* endTime = stateElement->Attribute("end_time");
    const bool hasStart = startTime && *startTime;
    const bool hasEnd = endTime && *endTime;
    // History is kept only when the alarm starts, and only if the element records an earlier start
    // or end.
    if (!initial && !state && (hasStart || hasEnd)) {
        // Copies: the element's texts move as it changes.
        const std::string start = hasStart ? startTime : "";
        const std::string end = hasEnd ? endTime : "";
        if (hasStart && hasEnd)
            stateElement->InsertFirstChild("previous", {{"start_time", start}, {"end_time", end}});
        else if (hasStart)
            stateElement->InsertFirstChild("previous", {{"start_time", start}});
        else
            stateElement->InsertFirstChild("previous", {{"end_time", end}});
        // Inserted first, so trimming to kHistoryMax children drops the oldest periods.
        stateElement->KeepChildren(kHistoryMax);
    }

    stateElement->SetAttribute("ratelimit_count", std::to_string(windowCount));
    stateElement->SetAttribute("state", state ? "true" : "false");
    stateElement->SetAttribute("time", timeText);
    // A return to normal stamps end_time; a start below replaces start_time and removes end_time,
    // so an open alarm has no end.
    if (state) {
        stateElement->SetAttribute("end_time", timeText);
    } else if (!initial) {
        // Every start records its time, the first one of a new element too.
        stateElement->SetAttribute("start_time", timeText);
        stateElement->DeleteAttribute("end_time");
    }
    // first_call holds windowStart as a tick time in ms, not a time text.
    stateElement->SetAttribute("first_call", std::to_string(windowStart));
}

std::vector<std::pair<std::string, std::string>> CAlarmConfig::GetHistory() const {
    std::vector<std::pair<std::string, std::string>> history;
    if (!stateElement)
        return history;
    // Children are visited in stored order, which InsertFirstChild keeps newest first.
    stateElement->ForEachChild([&history](const char*, const CCompactAttributes& attributes) {
        const char* start = attributes.Find("start_time");
        const char* end = attributes.Find("end_time");
        history.emplace_back(start ? start : "", end ? end : "");
    });
    return history;
}
