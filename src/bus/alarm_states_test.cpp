/*
 * Round-trips sample snapshots through EncodeAlarmStates and CAlarmStatesReader. Sample builds
 * boards whose connected and present flags vary with the board's index and whose alarms vary with
 * the alarm's index. ExpectSame compares every alarm field, and ReadAll feeds the pages in order
 * and returns the status of the last one. The tests cover page sizes and the last-page flag,
 * cutting long texts and skipping unknown kinds, and refusing pages that are malformed or come
 * after the answer has ended.
 */
#include "bus/alarm_states.h"

#include <gtest/gtest.h>

namespace {

AlarmStates Sample(int boards, int alarms) {
    AlarmStates states;
    states.linkUp = true;
    // Quotes in the site name test that text passes through unchanged.
    states.site = "Site \"A\"";
    // The fields in order are label, variable, active, enabled, since, value, window starts 2,
    // window missed 1, starts total 7, missed total 3.
    states.serverAlarm = AlarmStateRecord{"Site A", "", true, true, "2026/01/02 03:04:05", "", 2, 1, 7, 3};
    for (int b = 0; b < boards; ++b) {
        BoardStateRecord board{"10" + std::to_string(b), "10" + std::to_string(b) + "/1", "SIM", b % 2 == 0,
                               b != 1, {}};
        for (int a = 0; a < alarms; ++a)
            board.alarms.push_back({"Alarm " + std::to_string(a), "Level", a % 3 == 0, a != 2, "", "-5.5", a, 0,
                                    static_cast<uint64_t>(a) * 3, 1});
        states.boards.push_back(board);
    }
    states.figures.push_back({"mail_outbox_length", 4});
    return states;
}

void ExpectSame(const AlarmStateRecord& a, const AlarmStateRecord& b) {
    EXPECT_EQ(a.label, b.label);
    EXPECT_EQ(a.variable, b.variable);
    EXPECT_EQ(a.active, b.active);
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.since, b.since);
    EXPECT_EQ(a.value, b.value);
    EXPECT_EQ(a.windowStarts, b.windowStarts);
    EXPECT_EQ(a.windowMissed, b.windowMissed);
    EXPECT_EQ(a.startsTotal, b.startsTotal);
    EXPECT_EQ(a.missedTotal, b.missedTotal);
}

CAlarmStatesReader::Status ReadAll(const std::vector<std::vector<unsigned char>>& pages, CAlarmStatesReader& reader) {
    // With no pages to read, the result stays Bad.
    CAlarmStatesReader::Status status = CAlarmStatesReader::Status::Bad;
    for (const auto& page : pages) status = reader.AddPage(page.data(), page.size());
    return status;
}

TEST(AlarmStates, PagesCarryEveryRecordAndOnlyTheLastIsMarked) {
    const AlarmStates states = Sample(30, 20);
    // A pageMax of 200 forces many small pages; the default checks the one-page case for this
    // sample.
    for (size_t pageMax : {size_t{200}, size_t{4096}, kAlarmStatesPageMax}) {
        SCOPED_TRACE(pageMax);
        const auto pages = EncodeAlarmStates(states, pageMax);
        for (size_t i = 0; i < pages.size(); ++i) {
            EXPECT_LE(pages[i].size(), pageMax);
            // Only the last page has flag byte 1; all others have 0.
            EXPECT_EQ(pages[i][0], i + 1 == pages.size() ? 1 : 0);
        }
        CAlarmStatesReader reader;
        ASSERT_EQ(ReadAll(pages, reader), CAlarmStatesReader::Status::Done);
        const AlarmStates& read = reader.States();
        EXPECT_EQ(read.site, states.site);
        EXPECT_TRUE(read.linkUp);
        ExpectSame(*read.serverAlarm, *states.serverAlarm);
        ASSERT_EQ(read.boards.size(), states.boards.size());
        for (size_t b = 0; b < read.boards.size(); ++b) {
            EXPECT_EQ(read.boards[b].serial, states.boards[b].serial);
            EXPECT_EQ(read.boards[b].address, states.boards[b].address);
            EXPECT_EQ(read.boards[b].connected, states.boards[b].connected);
            EXPECT_EQ(read.boards[b].present, states.boards[b].present);
            ASSERT_EQ(read.boards[b].alarms.size(), 20u);
            for (size_t a = 0; a < 20; ++a) ExpectSame(read.boards[b].alarms[a], states.boards[b].alarms[a]);
        }
        ASSERT_EQ(read.figures.size(), 1u);
        EXPECT_EQ(read.figures[0].value, 4);
    }
    // 1000 boards of 20 alarms need more than one message.
    EXPECT_GT(EncodeAlarmStates(Sample(1000, 20)).size(), 1u);
}

TEST(AlarmStates, LongTextsAreCutAndUnknownKindsSkipped) {
    AlarmStates states;
    AlarmStateRecord alarm;
    // 70000 bytes is beyond what a 16-bit length can hold, so the encoder must cut the label to
    // kAlarmStatesFieldMax.
    alarm.label = std::string(70000, 'x');
    states.boards.push_back({"1", "", "", true, true, {alarm}});
    auto pages = EncodeAlarmStates(states);
    // A later monitor's record kind 'Z' with one field.
    pages.back().insert(pages.back().end(), {'Z', 1, 2, 0, 'h', 'i'});
    CAlarmStatesReader reader;
    ASSERT_EQ(ReadAll(pages, reader), CAlarmStatesReader::Status::Done);
    EXPECT_EQ(reader.States().boards.at(0).alarms.at(0).label.size(), kAlarmStatesFieldMax);
}

TEST(AlarmStates, PagesThatBreakTheFormatAreRefused) {
    struct Case {
        const char* name;
        std::vector<unsigned char> page;
    };
    const Case cases[] = {
        {"empty page", {}},
        {"record head cut", {1, 'M'}},
        {"field length cut", {1, 'M', 1, 5}},
        {"field longer than the page", {1, 'M', 1, 5, 0, 'a'}},
        {"alarm before any board", {1, 'A', 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAlarmStatesReader reader;
        EXPECT_EQ(reader.AddPage(c.page.data(), c.page.size()), CAlarmStatesReader::Status::Bad);
        // Nothing is taken after a bad page.
        const unsigned char last[] = {1};
        EXPECT_EQ(reader.AddPage(last, 1), CAlarmStatesReader::Status::Bad);
    }
    CAlarmStatesReader done;
    const unsigned char last[] = {1};
    ASSERT_EQ(done.AddPage(last, 1), CAlarmStatesReader::Status::Done);
    // Once Done, the reader refuses any further page.
    EXPECT_EQ(done.AddPage(last, 1), CAlarmStatesReader::Status::Bad);

    CAlarmStatesReader endless;
    const unsigned char more[] = {0};
    // Pages with flag 0 are accepted until kMaxPages, and the next one is Bad.
    for (size_t i = 0; i < CAlarmStatesReader::kMaxPages; ++i)
        ASSERT_EQ(endless.AddPage(more, 1), CAlarmStatesReader::Status::More);
    EXPECT_EQ(endless.AddPage(more, 1), CAlarmStatesReader::Status::Bad);
}

}  // namespace
