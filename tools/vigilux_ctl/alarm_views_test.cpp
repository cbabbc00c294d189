// The operator's views of alarm states: the site check's verdict and line,
// and the changes watch names.

#include <gtest/gtest.h>

#include "alarm_changes.h"
#include "alarm_listing.h"
#include "site_check.h"

namespace {

// Builds an alarm with only its label, states and since set. Value, variable and the counters keep
// their defaults, which the JSON test expects to be empty and zero.
AlarmStateRecord Alarm(const std::string& label, bool active, const std::string& since = "", bool enabled = true) {
    AlarmStateRecord alarm;
    alarm.label = label;
    alarm.active = active;
    alarm.enabled = enabled;
    alarm.since = since;
    return alarm;
}

// The server alarm is always labelled My Site and never has a since, so its start prints without a
// time.
AlarmStates Site(bool linkUp, bool serverActive, std::vector<BoardStateRecord> boards) {
    AlarmStates states;
    states.linkUp = linkUp;
    states.serverAlarm = Alarm("My Site", serverActive);
    states.boards = std::move(boards);
    return states;
}

BoardStateRecord Board(const std::string& serial, bool present, std::vector<AlarmStateRecord> alarms) {
    // Both of the board's flags take present, so an absent board is also counted as not connected,
    // as the expected counts show.
    return {serial, serial + "/1", "SIM", present, present, std::move(alarms)};
}

// The cases that have both an active alarm and an absent board show Critical ranking above
// Warning, and Warning above Ok.
TEST(SiteCheck, VerdictFollowsTheWorstFinding) {
    struct Case {
        const char* name;
        AlarmStates states;
        CheckStatus status;
        const char* line;
    };
    // Each case checks only a fragment of the plugin line; a null line means only the status is
    // checked.
    const Case cases[] = {
        {"all well", Site(true, false, {Board("1", true, {Alarm("Level", false)})}), CheckStatus::Ok,
         "QUORIXVIGILUX OK - no alarm active, device link up (1 boards, 1 connected) | alarms_active=0;;0;0 "
         "boards=1;;;0 boards_connected=1;;;0 boards_absent=0;0;;0 link_up=1;;1:;0;1"},
        {"a disabled alarm in alarm counts for nothing",
         Site(true, false, {Board("1", true, {Alarm("Level", true, "", false)})}), CheckStatus::Ok, nullptr},
        {"board absent", Site(true, false, {Board("1", true, {}), Board("2", false, {})}), CheckStatus::Warning,
         "QUORIXVIGILUX WARNING - 1 board absent: SN2 (2 boards, 1 connected)"},
        {"alarm active beats an absent board",
         Site(true, false, {Board("1", true, {Alarm("Level", true)}), Board("2", false, {})}), CheckStatus::Critical,
         "QUORIXVIGILUX CRITICAL - 1 alarm active: SN1 Level; 1 board absent: SN2"},
        {"link down and the server alarm", Site(false, true, {}), CheckStatus::Critical,
         "QUORIXVIGILUX CRITICAL - device link down; 1 alarm active: My Site (0 boards"},
        {"many alarms are counted, a few named",
         Site(true, false, {Board("1", true, {Alarm("a", true), Alarm("b", true), Alarm("c", true),
                                              Alarm("d", true), Alarm("e", true), Alarm("f|g", true),
                                              Alarm("h", true)})}),
         CheckStatus::Critical, "7 alarms active: SN1 a, SN1 b, SN1 c, SN1 d, SN1 e and 2 more (1 boards"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SiteCheck check = CheckSite(c.states);
        EXPECT_EQ(check.status, c.status);
        if (c.line) {
            EXPECT_NE(check.line.find(c.line), std::string::npos) << check.line;
        }
        // Names never break the plugin line: one "|" before the performance data.
        EXPECT_EQ(check.line.find('|'), check.line.rfind('|')) << check.line;
    }
    // CheckUnknown gives the Unknown status whatever its text.
    EXPECT_EQ(CheckUnknown("no monitor is running").status, CheckStatus::Unknown);
}

TEST(AlarmChanges, StartsAndEndsBetweenListingsAlsoAcrossAReconnection) {
    CAlarmChangeTracker tracker;
    // Psu and Fan are already active in the baseline, so only their later changes can show up.
    const AlarmStates before = Site(true, false, {Board("1", true, {Alarm("Level", false), Alarm("Psu", true, "t1"),
                                                                     Alarm("Fan", true, "t1")})});
    EXPECT_TRUE(tracker.Update(before).empty());  // the baseline
    const AlarmStates after = Site(true, true, {Board("1", true, {Alarm("Level", true, "t2"), Alarm("Psu", false, "t3"),
                                                                   Alarm("Fan", true, "t4"), Alarm("New", true, "t5")})});
    std::vector<std::string> lines;
    // Changes come in Update's order: the server alarm first, then the board's alarms as listed,
    // with an end before a start for the same alarm.
    for (const AlarmChange& change : tracker.Update(after)) lines.push_back(ChangeLine(change));
    // The server alarm went active without a time; Fan ended and started again.
    const std::vector<std::string> expected = {
        "site  My Site  started", "SN1  Level  started  t2", "SN1  Psu  ended  t3", "SN1  Fan  ended",
        "SN1  Fan  started  t4",  "SN1  New  started  t5"};
    EXPECT_EQ(lines, expected);
    // An identical listing yields nothing, because every stored state already matches.
    EXPECT_TRUE(tracker.Update(after).empty());

    // The board drops out while it reconnects, and comes back with Level ended.
    EXPECT_TRUE(tracker.Update(Site(false, true, {})).empty());
    lines.clear();
    for (const AlarmChange& change : tracker.Update(Site(true, true, {Board("1", true, {Alarm("Level", false, "t6")})})))
        lines.push_back(ChangeLine(change));
    // Level was still stored as active from t2, so its end is seen across the gap, with the new
    // since t6.
    EXPECT_EQ(lines, std::vector<std::string>{"SN1  Level  ended  t6"});
}

TEST(AlarmListing, JsonLinesEscapeWhatDevicesSend) {
    AlarmStates states = Site(true, false, {Board("1", true, {Alarm("Level \"A\"\n", true, "t1")})});
    // Two bytes, a control byte and a backslash, with the length given so the string is taken
    // exactly.
    states.boards[0].alarms[0].value = std::string("\x01\\", 2);
    const std::string json = AlarmJsonLines(states, true);
    // Fields come in a fixed order and the unset counters print as 0, so the whole line can be
    // compared exactly.
    EXPECT_EQ(json, "{\"board\":\"SN1\",\"serial\":\"1\",\"address\":\"1/1\",\"alarm\":\"Level \\\"A\\\"\\n\","
                    "\"variable\":\"\",\"active\":true,\"enabled\":true,\"since\":\"t1\",\"value\":\"\\u0001\\\\\","
                    "\"starts\":0,\"missed\":0,\"starts_total\":0,\"missed_total\":0}\n");
}

}  // namespace
