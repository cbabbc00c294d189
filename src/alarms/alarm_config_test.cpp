/*
 * Tests for CAlarmConfig, written against the alarm's public fields and the state element it
 * writes. The fixture loads the static defaults from a "config" root, then builds an alarm from an
 * "alarm" element, gives it a state element and counts every StateChanged callback. Times are
 * milliseconds on the alarm's clock, and each test drives them with Set (a new raw condition) and
 * EvaluateAt (time passing without a new value). The cases cover loading, saving, index binding,
 * minimum times, rate limiting, the state element with its history, and matching through a bound
 * CAlarmVar.
 */
#include "alarms/alarm_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <tinyxml2.h>

#include "alarms/alarm_var.h"
#include "base/compact_element.h"

namespace {

// The alarm's clock counts milliseconds: mintime_in="4" loads as 4000, and ratelimit_period="2"
// (minutes) loads as 120000.
constexpr int64_t kSecond = 1000;
// Well past the first rate-limit window of an alarm without a saved one.
constexpr int64_t kT0 = 10'000'000;

// The document owns the elements; callers use RootElement only while the returned pointer is
// alive. In LoadDefaultsFrom the temporary lives to the end of the full expression, which covers
// the LoadDefaults call. A parse failure is a non-fatal expectation, and the document is still
// returned.
std::unique_ptr<tinyxml2::XMLDocument> Parse(const std::string& xml) {
    auto document = std::make_unique<tinyxml2::XMLDocument>();
    EXPECT_EQ(document->Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    return document;
}

// An empty argument gives "<config />", a root without attributes, so every default takes its
// built-in value.
void LoadDefaultsFrom(const std::string& rootAttributes) {
    CAlarmConfig::LoadDefaults(*Parse("<config " + rootAttributes + "/>")->RootElement());
}

// An alarm with its element in a state document, counting StateChanged.
class AlarmConfigTest : public ::testing::Test {
protected:
    // The defaults are static, so each test starts by resetting them; otherwise one test's root
    // attributes would carry into the next.
    void SetUp() override {
        LoadDefaultsFrom("");
        m_state = std::make_unique<CCompactElement>("alarm");
        m_state->SetAttribute("label", "A");
    }

    // The defaults must be loaded before Load, because an alarm takes any minimum time or rate
    // limit it does not set from them. Load runs with true as its second argument, the same form
    // that keeps "variable" and sets both indexes to -1 in LoadReadsTheAlarmElement. changedAt is
    // placed 300 s before kT0.
    void Make(const std::string& alarmAttributes, const std::string& rootAttributes = "") {
        LoadDefaultsFrom(rootAttributes);
        m_alarm = std::make_unique<CAlarmConfig>([this] { ++m_stateChanges; });
        ASSERT_TRUE(m_alarm->Load(*Parse("<alarm " + alarmAttributes + "/>")->RootElement(), true));
        m_alarm->stateElement = m_state.get();
        m_alarm->changedAt = kT0 - 300 * kSecond;
    }

    // Sets the raw condition at `seconds` after kT0; true when events fire.
    bool Set(double seconds, bool conditionHolds) {
        // The alarm's state is passed as the inverse of the condition, so m_alarm->state reads
        // false while the condition holds. For example, Set(1.5, true) calls SetCondition(kT0 +
        // 1500, false, "1", "t+15").
        const int64_t now = kT0 + static_cast<int64_t>(seconds * kSecond);
        return m_alarm->SetCondition(now, !conditionHolds, conditionHolds ? "1" : "0", TimeAt(seconds));
    }
    // Lets time pass with no new value, so a transition that waits on its minimum time can fire
    // here.
    bool EvaluateAt(double seconds) {
        return m_alarm->Evaluate(kT0 + static_cast<int64_t>(seconds * kSecond), TimeAt(seconds));
    }
    // Counts tenths of a second, so each time has its own label: 1.5 gives "t+15".
    static std::string TimeAt(double seconds) { return "t+" + std::to_string(static_cast<int>(seconds * 10)); }

    // "(none)" tells a missing attribute apart from an empty one, as end_time shows in
    // StateElementRecordsTheTruth.
    std::string StateAttribute(const char* name) const {
        const char* text = m_alarm->stateElement->Attribute(name);
        return text ? text : "(none)";
    }

    std::unique_ptr<CCompactElement> m_state;
    std::unique_ptr<CAlarmConfig> m_alarm;
    int m_stateChanges = 0;
};

// The built-in defaults are 5 starts per 300000 ms, 1000 ms for both minimum times, and events
// sent. An empty root attribute loads as 0, and send_events="True" counts as false. An alarm's own
// attributes override the root's, except that a zero or negative minimum time falls back to the
// default. Out-of-range text saturates at the int32 limits.
TEST_F(AlarmConfigTest, DefaultsAndAttributes) {
    struct Case {
        const char* root;
        const char* alarm;
        int32_t ratelimitCount, ratelimitPeriod, mintimeIn, mintimeOut;
        bool sendEvents;
    };
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    const Case cases[] = {
        {"", "", 5, 300000, 1000, 1000, true},
        {R"(ratelimit_period="2" ratelimit_count="3" mintime_in="4" mintime_out="6" send_events="false")", "", 3,
         120000, 4000, 6000, false},
        {R"(ratelimit_period="" ratelimit_count="" mintime_in="" send_events="True")", "", 0, 0, 0, 1000, false},
        // An alarm's zero minimum time takes the default; only the root can make it 0.
        {"", R"(mintime_in="0" mintime_out="-3")", 5, 300000, 1000, 1000, true},
        {R"(mintime_in="0" mintime_out="0")", R"(mintime_in="0")", 5, 300000, 0, 0, true},
        {"", R"(ratelimit_period="1" ratelimit_count="2" mintime_in="3" mintime_out="7")", 2, 60000, 3000, 7000, true},
        {"", R"(ratelimit_period="" ratelimit_count="")", 0, 0, 1000, 1000, true},
        // Absurd numbers saturate instead of overflowing.
        {R"(ratelimit_period="1234567890123456789012345678901234567890" mintime_in="99999999")",
         R"(mintime_out="-1234567890123456789012345678901234567890")", 5, kMax, kMax, 1000, true},
        {"", R"(ratelimit_period="-99999999" mintime_in="1e999" mintime_out="nan")", 5,
         std::numeric_limits<int32_t>::min(), 1000, 1000, true},
    };
    // Make reloads the defaults and replaces m_alarm on every pass, so no case depends on the ones
    // before it.
    for (const Case& c : cases) {
        Make(c.alarm, c.root);
        const std::string what = std::string(c.root) + " / " + c.alarm;
        EXPECT_EQ(m_alarm->ratelimitCount, c.ratelimitCount) << what;
        EXPECT_EQ(m_alarm->ratelimitPeriod, c.ratelimitPeriod) << what;
        EXPECT_EQ(m_alarm->mintimeIn, c.mintimeIn) << what;
        EXPECT_EQ(m_alarm->mintimeOut, c.mintimeOut) << what;
        // SendEvents is static and comes only from the root element.
        EXPECT_EQ(CAlarmConfig::SendEvents(), c.sendEvents) << what;
    }
}

// enable and warnOnRestore start false and become true by default once an element loads. "events"
// splits at '|' with the trailing empty token dropped. An empty index2 gives 0 in this form.
TEST_F(AlarmConfigTest, LoadReadsTheAlarmElement) {
    CAlarmConfig alarm(nullptr);
    EXPECT_FALSE(alarm.enable);
    EXPECT_FALSE(alarm.warnOnRestore);
    // With false as the second argument, an element without "variable" is rejected.
    EXPECT_FALSE(alarm.Load(*Parse(R"(<alarm label="A"/>)")->RootElement(), false));

    ASSERT_TRUE(alarm.Load(*Parse(R"(<alarm label="Level" variable="Lev" events="log|mail|" process="Audio")"
                                  R"( extension="Inputs" index="2" index2=""/>)")
                                ->RootElement(),
                           false));
    EXPECT_EQ(alarm.label, "Level");
    EXPECT_EQ(alarm.variable, "Lev");
    EXPECT_EQ(alarm.events, (std::vector<std::string>{"log", "mail"}));
    EXPECT_EQ(alarm.process, "Audio");
    EXPECT_EQ(alarm.extension, "Inputs");
    EXPECT_EQ(alarm.index, 2);
    EXPECT_EQ(alarm.index2, 0);
    EXPECT_TRUE(alarm.enable);
    EXPECT_TRUE(alarm.warnOnRestore);

    // With true, the element needs no "variable" and the field keeps its earlier value.
    // enable="false" is honoured, warn_on_restore="TRUE" reads as false, and both indexes become
    // -1.
    CAlarmConfig server(nullptr);
    server.variable = "kept";
    ASSERT_TRUE(server.Load(*Parse(R"(<alarm label="My Site" enable="false" warn_on_restore="TRUE"/>)")->RootElement(),
                            true));
    EXPECT_EQ(server.variable, "kept");
    EXPECT_FALSE(server.enable);
    EXPECT_FALSE(server.warnOnRestore);
    EXPECT_EQ(server.index, -1);
    EXPECT_EQ(server.index2, -1);
}

// Attributes the element already has are rewritten in place, and variable, process and extension
// are appended. Times are written back in their attribute units: 3000 ms becomes "3" and 120000 ms
// becomes "2" minutes. enable="" is left as it was, and events gets a trailing '|'.
TEST_F(AlarmConfigTest, SaveRewritesOnlyWhatTheElementHas) {
    auto config = Parse(R"(<alarm label="Old" events="x" enable="" mintime_in="9" ratelimit_period="1" index="0"/>)");
    CAlarmConfig alarm(nullptr);
    alarm.label = "Level";
    alarm.variable = "LEV";
    alarm.events = {"log", "mail"};
    alarm.enable = false;
    alarm.mintimeIn = 3000;
    alarm.ratelimitPeriod = 120000;
    alarm.index = 4;
    tinyxml2::XMLElement& element = *config->RootElement();
    ASSERT_TRUE(alarm.Save(element));
    // Compact mode prints without whitespace or newlines, so the element can be compared as one
    // string.
    tinyxml2::XMLPrinter printer(nullptr, true);
    config->Print(&printer);
    EXPECT_STREQ(printer.CStr(),
                 R"(<alarm label="Level" events="log|mail|" enable="" mintime_in="3" ratelimit_period="2" )"
                 R"(index="4" variable="LEV" process="" extension=""/>)");
}

// "%I%" is replaced only for an index from 0 to indexMax inclusive, and "%I2%" only for an index2
// from 0 to below index2Max. An index of -1 leaves both markers. An index above indexMax, such as
// 4, is reset to -1, while a negative one such as -5 is kept as it is.
TEST_F(AlarmConfigTest, BindVarResolvesTheIndexMarkers) {
    CAlarmVar var;
    var.variable = "IN_%I%_CH_%I2%";
    var.indexMax = 3;
    var.index2Max = 2;
    struct Case {
        int32_t index, index2;
        const char* resolved;
        int32_t indexAfter;
    };
    const Case cases[] = {
        {-1, 1, "IN_%I%_CH_%I2%", -1}, {3, 1, "IN_3_CH_1", 3},  {3, 2, "IN_3_CH_%I2%", 3},
        {0, -1, "IN_0_CH_%I2%", 0},    {4, 0, "IN_%I%_CH_%I2%", -1}, {-5, 0, "IN_%I%_CH_%I2%", -5},
    };
    for (const Case& c : cases) {
        CAlarmConfig alarm(nullptr);
        alarm.index = c.index;
        alarm.index2 = c.index2;
        alarm.BindVar(&var);
        EXPECT_EQ(alarm.resolvedVariable, c.resolved) << c.index << "/" << c.index2;
        EXPECT_EQ(alarm.index, c.indexAfter) << c.index << "/" << c.index2;
        EXPECT_EQ(alarm.var, &var);
    }
    // Without a variable nothing is resolved, and Update reports no event.
    CAlarmConfig unbound(nullptr);
    unbound.BindVar(nullptr);
    EXPECT_TRUE(unbound.resolvedVariable.empty());
    EXPECT_FALSE(unbound.Update(kT0, "1", "t"));
}

// The start needs 2 s of holding, counted from the first Set. A repeated Set with the same
// condition does not restart that count.
TEST_F(AlarmConfigTest, MinimumTimesMakeExactlyOneStartAndOneEnd) {
    Make(R"(mintime_in="2" mintime_out="3")");
    EXPECT_FALSE(Set(0, true));
    EXPECT_FALSE(EvaluateAt(1.999));
    EXPECT_FALSE(Set(1.5, true));  // unchanged: the minimum time keeps running
    EXPECT_TRUE(EvaluateAt(2));    // equal is enough
    EXPECT_FALSE(m_alarm->state);
    EXPECT_FALSE(EvaluateAt(2.5));
    EXPECT_FALSE(Set(3, true));
    EXPECT_EQ(m_stateChanges, 1);

    // A flip back within the minimum time drops the pending end.
    EXPECT_FALSE(Set(10, false));
    // Only 2 s after the end began, which is below the 3 s minimum out, so the end never counts.
    // The next end, set at 30, fires exactly at 33.
    EXPECT_FALSE(Set(12, true));
    EXPECT_FALSE(EvaluateAt(20));
    EXPECT_FALSE(Set(30, false));
    EXPECT_FALSE(EvaluateAt(32.9));
    EXPECT_TRUE(EvaluateAt(33));
    EXPECT_TRUE(m_alarm->state);
    EXPECT_FALSE(EvaluateAt(40));
    EXPECT_EQ(m_stateChanges, 2);
    EXPECT_EQ(m_alarm->lastValue, "0");
}

// With zero minimum times SetCondition reports each transition at once, without any Evaluate.
TEST_F(AlarmConfigTest, ZeroMinimumTimesCountAtOnce) {
    Make("", R"(mintime_in="0" mintime_out="0")");
    EXPECT_TRUE(Set(0, true));
    EXPECT_TRUE(Set(0, false));
    EXPECT_EQ(m_stateChanges, 2);
}

// The end still changes the state and writes end_time, and StateChanged runs, but SetCondition
// reports no event.
TEST_F(AlarmConfigTest, EndWithoutWarnOnRestoreIsKeptButNotReported) {
    Make(R"(warn_on_restore="false")", R"(mintime_in="0" mintime_out="0")");
    EXPECT_TRUE(Set(0, true));
    EXPECT_FALSE(Set(5, false));
    EXPECT_TRUE(m_alarm->state);
    EXPECT_EQ(m_stateChanges, 2);
    EXPECT_EQ(StateAttribute("state"), "true");
    EXPECT_EQ(StateAttribute("end_time"), TimeAt(5));
}

// Two starts are allowed per 60000 ms window, opened at kT0 by the first start. The third and
// fourth starts are suppressed together with their ends. At 61 s the window has run out: a new one
// opens with count 1 and reports the 2 missed starts. StateChanged runs on all 10 changes,
// suppressed or not.
TEST_F(AlarmConfigTest, RateLimitSuppressesAndReportsWhatItSuppressed) {
    Make(R"(ratelimit_count="2" ratelimit_period="1")", R"(mintime_in="0" mintime_out="0")");
    struct Step {
        double seconds;
        bool holds;
        bool fires;
        int32_t windowCount;
        int32_t missedToReport;
    };
    const Step steps[] = {
        {0, true, true, 1, 0},    {5, false, true, 1, 0},   // start and end reported
        {10, true, true, 2, 0},   {15, false, true, 2, 0},  //
        {20, true, false, 3, 0},  {25, false, false, 3, 0}, // suppressed, and so is its end
        {30, true, false, 4, 0},  {35, false, false, 4, 0}, //
        {61, true, true, 1, 2},   {65, false, true, 1, 2},  // a new window tells of the two
    };
    for (const Step& step : steps) {
        EXPECT_EQ(Set(step.seconds, step.holds), step.fires) << step.seconds << " s";
        EXPECT_EQ(m_alarm->state, !step.holds) << step.seconds << " s";
        EXPECT_EQ(m_alarm->windowCount, step.windowCount) << step.seconds << " s";
        EXPECT_EQ(m_alarm->missedToReport, step.missedToReport) << step.seconds << " s";
        // The state element mirrors windowCount in "ratelimit_count" after every change.
        EXPECT_EQ(StateAttribute("ratelimit_count"), std::to_string(step.windowCount));
    }
    EXPECT_EQ(m_alarm->windowStart, kT0 + 61 * kSecond);
    EXPECT_EQ(StateAttribute("first_call"), std::to_string(kT0 + 61 * kSecond));
    EXPECT_EQ(m_stateChanges, 10);
    // The operators' totals run on across windows.
    EXPECT_EQ(m_alarm->startsTotal, 5u);
    EXPECT_EQ(m_alarm->missedTotal, 2u);
}

// At 1000 ms the default 300000 ms window that begins at 0 has not run out, so windowStart stays 0
// and the start is its first.
TEST_F(AlarmConfigTest, FirstStartWithoutSavedWindow) {
    Make("", R"(mintime_in="0" mintime_out="0")");
    // Up for less than the window: the start counts in the window from 0.
    EXPECT_TRUE(m_alarm->SetCondition(1000, false, "1", "t"));
    EXPECT_EQ(m_alarm->windowStart, 0);
    EXPECT_EQ(m_alarm->windowCount, 1);
}

TEST_F(AlarmConfigTest, StateElementRecordsTheTruth) {
    Make("", R"(mintime_in="0" mintime_out="0")");
    // Writes state "true", both counters as "0", and an empty end_time.
    m_alarm->SaveState(true, "");
    EXPECT_EQ(StateAttribute("state"), "true");
    EXPECT_EQ(StateAttribute("ratelimit_count"), "0");
    EXPECT_EQ(StateAttribute("first_call"), "0");
    EXPECT_EQ(StateAttribute("end_time"), "");

    // The first start of a new element records its start time and makes no
    // empty history entry.
    EXPECT_TRUE(Set(0, true));
    EXPECT_EQ(StateAttribute("state"), "false");
    EXPECT_EQ(StateAttribute("time"), TimeAt(0));
    EXPECT_EQ(StateAttribute("start_time"), TimeAt(0));
    EXPECT_EQ(StateAttribute("end_time"), "(none)");
    EXPECT_EQ(StateAttribute("first_call"), std::to_string(kT0));
    EXPECT_TRUE(m_alarm->GetHistory().empty());

    EXPECT_TRUE(Set(1, false));
    EXPECT_EQ(StateAttribute("state"), "true");
    EXPECT_EQ(StateAttribute("start_time"), TimeAt(0));
    EXPECT_EQ(StateAttribute("end_time"), TimeAt(1));
}

// The limit of 100 keeps all 12 starts within the rate limit. Each start moves the finished period
// into a "previous" child, and only the 9 newest are kept.
TEST_F(AlarmConfigTest, HistoryKeepsTheNineLatestPeriods) {
    Make(R"(ratelimit_count="100")", R"(mintime_in="0" mintime_out="0")");
    for (int period = 0; period < 11; ++period) {
        Set(10 * period, true);
        Set(10 * period + 1, false);
    }
    Set(200, true);  // the twelfth start
    const auto history = m_alarm->GetHistory();
    ASSERT_EQ(history.size(), 9u);
    for (size_t i = 0; i < history.size(); ++i) {
        const int period = 10 - static_cast<int>(i);  // newest first
        EXPECT_EQ(history[i].first, TimeAt(10 * period)) << i;
        EXPECT_EQ(history[i].second, TimeAt(10 * period + 1)) << i;
    }
    int previousElements = 0;
    m_alarm->stateElement->ForEachChild([&previousElements](const char* name, const CCompactAttributes&) {
        previousElements += std::string(name) == "previous";
    });
    EXPECT_EQ(previousElements, 9);
}

// The restored attributes form the current period. After the next start they lead the history,
// followed by the "previous" children in element order. A side a child lacks shows as an empty
// string.
TEST_F(AlarmConfigTest, HistoryOfARestoredElement) {
    for (const auto& [name, value] : {std::pair{"state", "true"}, {"start_time", "s0"}, {"end_time", "e0"}})
        m_state->SetAttribute(name, value);
    m_state->AppendChild("previous", {{"start_time", "s1"}});
    m_state->AppendChild("previous", {{"end_time", "e2"}});
    Make("", R"(mintime_in="0" mintime_out="0")");
    EXPECT_TRUE(Set(0, true));
    const auto history = m_alarm->GetHistory();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0], std::make_pair(std::string("s0"), std::string("e0")));
    EXPECT_EQ(history[1], std::make_pair(std::string("s1"), std::string()));
    EXPECT_EQ(history[2], std::make_pair(std::string(), std::string("e2")));
}

// With "eq" 1|2|3 and channel "any", "0;2;0" matches on its second channel and the alarm starts.
// "0;3;0" still matches, so nothing fires, and "0;0;0" ends the alarm.
TEST_F(AlarmConfigTest, UpdateGoesThroughTheVariable) {
    CAlarmVar var;
    auto element = Parse(R"(<var name="L" label="L" variable="LEV" value="1|2|3" operator="eq" channel="any"/>)");
    ASSERT_TRUE(var.Load(*element->RootElement()));
    Make("", R"(mintime_in="0" mintime_out="0")");
    m_alarm->BindVar(&var);
    EXPECT_TRUE(m_alarm->Update(kT0, "0;2;0", "t1"));
    EXPECT_FALSE(m_alarm->state);
    EXPECT_EQ(m_alarm->lastValue, "0;2;0");
    EXPECT_FALSE(m_alarm->Update(kT0 + 1, "0;3;0", "t2"));
    EXPECT_TRUE(m_alarm->Update(kT0 + 2, "0;0;0", "t3"));
    EXPECT_TRUE(m_alarm->state);
}

// Extreme window values, given at the minimum int64 time, must still lead to a start or a
// suppression. In every case the state still turns false.
TEST_F(AlarmConfigTest, AbsurdRestoredCountersStaySafe) {
    Make("", R"(mintime_in="0" mintime_out="0")");
    struct Case {
        int64_t windowStart;
        int32_t ratelimitPeriod;
        int32_t windowCount;
        bool startFires;
    };
    constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
    constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
    const Case cases[] = {
        {kMin64, kMin32, 0, true},        // window long over
        {kMax64, kMax32, kMax32, false},  // window never over, count at its limit
        {kMax64, kMin32, 3, true},
    };
    for (const Case& c : cases) {
        CAlarmConfig alarm(nullptr);
        alarm.ratelimitPeriod = c.ratelimitPeriod;
        alarm.windowStart = c.windowStart;
        alarm.windowCount = c.windowCount;
        alarm.mintimeIn = 0;
        // mintimeIn is 0, so the start counts at once.
        EXPECT_EQ(alarm.SetCondition(kMin64, false, "1", "t"), c.startFires) << c.windowStart;
        EXPECT_FALSE(alarm.state);
    }
}

}  // namespace
