/*
 * Tests ExpandTemplate on the fixed alarm from TestAlarm, with the site, source, time, variable
 * and value that the Expand helper supplies. The cases cover each placeholder, repeated and
 * unknown markers, the message override, the multi-board server name, a start time given only for
 * an end, missed counts, history order, and when inserted text is expanded again.
 */
#include "events/expand_template.h"

#include <gtest/gtest.h>

#include <string>

#include "events/events_test_support.h"

namespace {

class ExpandTemplateTest : public ::testing::Test {
protected:
    // The multi-board flag is process-wide, so each test resets it; otherwise later tests would
    // see the serial in the server name.
    void TearDown() override { SetMultiBoard(false); }

    std::string Expand(const std::string& text, const std::string& message = "") {
        // message defaults to empty, so %%CONFIG_LABEL%% takes the alarm's own label "Level low".
        return ExpandTemplate(text, "Studio A", "12345", "2024/03/01 10:20:30", m_test.alarm, message, "VAR", "VAL");
    }

    TestAlarm m_test;
};

TEST_F(ExpandTemplateTest, Placeholders) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // On the fresh alarm, [%%MISSED%%] becomes "[]" because missedToReport is not positive, and
    // %%HISTORY%% leaves only its heading.
    const Case cases[] = {
        {"%%SERVER%%", "Studio A"},
        {"%%SERIAL%%", "12345"},
        {"%%CONFIG_LABEL%%", "Level low"},
        {"%%ALARM_LABEL%%", "Input level"},
        {"%%VARIABLE%%=%%CURRENT_VALUE%%", "VAR=VAL"},
        {"%%DATETIME%%", "2024/03/01 10:20:30"},
        {"[%%MISSED%%]", "[]"},
        {"%%HISTORY%%", "History:\n"},
        // Every occurrence, left to right; unknown and partial markers stay.
        {"%%SERIAL%%/%%SERIAL%%", "12345/12345"},
        {"%%SERIAL%% %%UNKNOWN%% %%SERIAL", "12345 %%UNKNOWN%% %%SERIAL"},
        {"no placeholder", "no placeholder"},
        {"", ""},
    };
    // The template is streamed on failure, so the failing case can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(Expand(c.text), c.expected) << c.text;
}

TEST_F(ExpandTemplateTest, MessageReplacesTheAlarmLabel) {
    EXPECT_EQ(Expand("%%CONFIG_LABEL%% at %%SERVER%%", "Failed to login to QUORIX Server"),
              "Failed to login to QUORIX Server at Studio A");
}

TEST_F(ExpandTemplateTest, UnboundVariableRemovesItsLabel) {
    m_test.alarm.var = nullptr;
    EXPECT_EQ(Expand("<%%ALARM_LABEL%%>"), "<>");
}

TEST_F(ExpandTemplateTest, MultiBoardNamesTheBoard) {
    SetMultiBoard(true);
    EXPECT_EQ(Expand("%%SERVER%%"), "Studio A (SN12345)");
    // The server alarm's own events: the source is the site itself.
    EXPECT_EQ(ExpandTemplate("%%SERVER%%", "My Site", "My Site", "", m_test.alarm, "Board SN1 not found !", "", ""),
              "My Site");
}

TEST_F(ExpandTemplateTest, StartTimeOnlyForAnEnd) {
    m_test.alarm.stateElement->SetAttribute("start_time", "2024/03/01 10:00:00");
    m_test.alarm.state = false;  // just started
    EXPECT_EQ(Expand("from %%START_DATETIME%%"), "from %%START_DATETIME%%");
    m_test.alarm.state = true;  // just ended
    EXPECT_EQ(Expand("from %%START_DATETIME%%"), "from 2024/03/01 10:00:00");
    // Without a state element the placeholder is replaced by nothing instead of being kept.
    m_test.alarm.stateElement = nullptr;
    EXPECT_EQ(Expand("from %%START_DATETIME%%"), "from ");
}

TEST_F(ExpandTemplateTest, MissedStarts) {
    m_test.alarm.missedToReport = 2;
    EXPECT_EQ(Expand("%%MISSED%%"), "(There were 2 alarms that were not sent due to rate limit)");
}

TEST_F(ExpandTemplateTest, HistoryNewestFirst) {
    // The entries are added newest first and are expected back in that order; the second one has
    // an empty end.
    m_test.AddHistory("2024/02/02 08:00:00", "2024/02/02 08:05:00");
    m_test.AddHistory("2024/02/01 08:00:00", "");
    EXPECT_EQ(Expand("%%HISTORY%%"),
              "History:\n"
              " Alarm From 2024/02/02 08:00:00 to 2024/02/02 08:05:00\n"
              " Alarm From 2024/02/01 08:00:00 to \n");
}

TEST_F(ExpandTemplateTest, InsertedTextIsNotExpandedByItsOwnStep) {
    // ReplaceAll does not rescan what it inserts, so a label equal to the placeholder comes out
    // unchanged.
    m_test.alarm.label = "%%CONFIG_LABEL%%";
    EXPECT_EQ(Expand("%%CONFIG_LABEL%%"), "%%CONFIG_LABEL%%");
    // A later step does expand what an earlier one inserted.
    m_test.alarm.label = "at %%DATETIME%%";
    EXPECT_EQ(Expand("%%CONFIG_LABEL%%"), "at 2024/03/01 10:20:30");
}

}  // namespace
