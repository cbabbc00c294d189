/*
 * Tests the line composer and the logger singleton writing to a temporary file: suppression of
 * repeated messages, the start line, raw Print output, rotation by size limit, counting of lines a
 * failing disk loses, a rename that fails, and open failures. Each fixture test attaches a fresh
 * file, and every check of file contents goes through Written, which first waits for the writer
 * thread to drain the queue. TearDown puts back the 500 kB limit and detaches the file, because
 * the singleton outlives each test.
 */
#include "base/logger.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <filesystem>
#include <regex>

#include "base/log.h"
#include "base/log_line.h"
#include "platform/file_io.h"
#include "support/temp_dir.h"

namespace {

struct tm Day(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    std::mktime(&t);  // fills the day of the year
    // mktime may shift the hour when the zeroed tm_isdst disagrees with local daylight saving, so
    // the wanted hour is set back after it.
    t.tm_hour = hour;
    return t;
}

// Attaches a fresh log file for one test and detaches it afterwards.
class LoggerFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Verbosity 5 lets levels up to 5 through, so level 2 is written and level 6 is dropped.
        SetLogVerbosity(5);
        path = dir.Join("quorixvigilux.log");
        // A line of its own, so that this test's first lines are no repeats
        // of the previous test's last one.
        Log(2, "test %s", ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        CLogger::Instance().SetLimitKb(500);
        CLogger::Instance().Open("");
    }
    // Flush waits up to 5000 ms for every line posted so far to reach the file; reading it any
    // earlier could miss lines still in the queue.
    std::string Written() {
        EXPECT_TRUE(CLogger::Instance().Flush(5000));
        return dir.ReadFile("quorixvigilux.log");
    }
    CTempDir dir;
    std::string path;
};

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    // The search goes on one character past each match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

TEST(LogLineTest, FormatsAndDayChange) {
    struct tm lastDay {};
    const struct tm morning = Day(2024, 3, 9, 14, 3, 7);
    // The zeroed lastDay never matches the line's day, so the first call adds a day-change line;
    // 42 ms prints as ".042", and thread 0x1A2C is right-aligned in eight characters.
    EXPECT_EQ(ComposeLogLine(lastDay, morning, 42, true, 0x1A2C, "Running Vigilux Server ..."),
              "******** DAY CHANGED TO 2024/03/09\n14:03:07.042 (    1A2C): Running Vigilux Server ...\n");
    // Same day: no day-change line; a text ending in a line feed gets no second one.
    EXPECT_EQ(ComposeLogLine(lastDay, morning, 5, false, 0, "done\n"), "14:03:07.005: done\n");
    // An empty text still ends in a line feed.
    EXPECT_EQ(ComposeLogLine(lastDay, morning, 5, false, 0, ""), "14:03:07.005: \n");
    // After midnight the first line carries the new day again.
    const struct tm night = Day(2024, 3, 10, 0, 0, 1);
    EXPECT_EQ(ComposeLogLine(lastDay, night, 999, true, 0xABCDEF12, "x"),
              "******** DAY CHANGED TO 2024/03/10\n00:00:01.999 (ABCDEF12): x\n");
    // Same day of the year in another year is another day.
    const struct tm nextYear = Day(2025, 3, 10, 0, 0, 1);
    // The new date appears in full, year included.
    EXPECT_NE(ComposeLogLine(lastDay, nextYear, 0, true, 1, "y").find("DAY CHANGED TO 2025/03/10"), std::string::npos);
}

// Five identical level-2 lines give one written line and a notice of 4 repeats (5 minus the one
// written). The level-6 copy is dropped before counting, so it neither adds to the count nor ends
// the run.
TEST_F(LoggerFileTest, RepeatedMessagesAreSuppressed) {
    ASSERT_TRUE(CLogger::Instance().Open(path));
    for (int i = 0; i < 5; ++i) Log(2, "same message %d", 1);
    Log(6, "same message %d", 1);  // above the verbosity: written nowhere, not counted
    Log(6, "a detail that is not written");
    Log(2, "different message");
    const std::string log = Written();
    EXPECT_EQ(Occurrences(log, "same message 1"), 1u);
    EXPECT_EQ(Occurrences(log, "a detail"), 0u);
    const size_t notice = log.find("... (previous message repeated 4 times)\n");
    ASSERT_NE(notice, std::string::npos);
    EXPECT_LT(log.find("same message 1"), notice);
    EXPECT_LT(notice, log.find("different message"));
}

TEST_F(LoggerFileTest, OpenWritesTheStartLineWithThreadIds) {
    ASSERT_TRUE(CLogger::Instance().Open(path));
    Log(2, "after open");
    const std::string log = Written();
    // The start line's thread field may be narrower than eight characters, while ordinary lines
    // always fill all eight.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d \( *[0-9A-F]{1,8}\): \*{16} STARTING NEW LOG on \d{4}/\d\d/\d\d\n)")))
        << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d \([ 0-9A-F]{8}\): after open\n)"))) << log;
}

TEST_F(LoggerFileTest, PrintIsWrittenAsItIs) {
    ASSERT_TRUE(CLogger::Instance().Open(path));
    Print("%d.%d.%d\n", 1, 3, 6);
    Print("%d.%d.%d\n", 1, 3, 6);
    // Print text goes into the file with no time stamp, and two identical prints are both written,
    // back to back.
    EXPECT_EQ(Occurrences(Written(), "\n1.3.6\n1.3.6\n"), 1u);
}

TEST_F(LoggerFileTest, RotatesPastTheLimit) {
    CLogger::Instance().SetLimitKb(1);
    ASSERT_TRUE(CLogger::Instance().Open(path));
    const std::string filler(100, 'f');
    for (int i = 0; i < 20; ++i) Log(2, "line %02d %s", i, filler.c_str());
    Written();
    const std::string old = dir.ReadFile("quorixvigilux.log.old");
    const std::string current = dir.ReadFile("quorixvigilux.log");
    // The size counts in whole kB: past 1 kB means 2048 bytes or more. The
    // line that took the file there is still in the old file.
    EXPECT_GE(old.size(), 2048u);
    // Only the line that crossed 2048 bytes is allowed beyond it, and that line is shorter than
    // 200 bytes.
    EXPECT_LT(old.size(), 2048u + 200u);
    EXPECT_NE(old.find("STARTING NEW LOG"), std::string::npos);
    EXPECT_NE(current.find("Log file size of '" + path + "' is 2 kB but limited to 1 kB... truncating"),
              std::string::npos);
    EXPECT_NE(current.find("line 19"), std::string::npos);
    EXPECT_EQ(old.find("line 19"), std::string::npos);
}

// A failing disk loses the lines it must, says so once on standard error,
// and the file gets their count once writing works again.
TEST_F(LoggerFileTest, LinesThatCannotBeWrittenAreCountedAndReported) {
    ASSERT_TRUE(CLogger::Instance().Open(path));
    // This drains the start line first, so that the injected fault hits the test's own line.
    Written();
    ::testing::internal::CaptureStderr();
    for (const char* line : {"lost one", "lost two"}) {
        InjectFileFault(FileOperation::Write, 1, ENOSPC);
        Log(2, "%s", line);
        // Each lost line gets its own injected fault and is drained before the next, so two writes
        // fail separately yet stderr reports the failure once.
        Written();
    }
    Log(2, "written again");
    const std::string text = Written();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(err, "QuorixVigilux: log file " + path +
                                   " cannot be written: No space left on device; its lines are counted until it can"),
              1u)
        << err;
    EXPECT_EQ(text.find("lost one"), std::string::npos);
    // The count of lost lines is written ahead of the first line that succeeds.
    const size_t count = text.find("2 log lines could not be written\n");
    ASSERT_NE(count, std::string::npos) << text;
    EXPECT_LT(count, text.find("written again"));
}

TEST_F(LoggerFileTest, AFileThatCannotBeMovedAsideIsKept) {
    CLogger::Instance().SetLimitKb(1);
    ASSERT_TRUE(CLogger::Instance().Open(path));
    const std::string filler(100, 'f');
    InjectFileFault(FileOperation::Rename, 1, EACCES);
    for (int i = 0; i < 20; ++i) Log(2, "line %02d %s", i, filler.c_str());
    const std::string text = Written();
    ClearFileFaults();
    // Not emptied: the later rotation moved the first lines aside whole.
    EXPECT_NE((dir.ReadFile("quorixvigilux.log.old") + text).find("line 00"), std::string::npos);
    EXPECT_NE(text.find("Log file " + path + " cannot be moved aside: Permission denied"), std::string::npos);
}

TEST_F(LoggerFileTest, LimitZeroNeverRotates) {
    CLogger::Instance().SetLimitKb(0);
    ASSERT_TRUE(CLogger::Instance().Open(path));
    const std::string filler(100, 'z');
    for (int i = 0; i < 30; ++i) Log(2, "line %02d %s", i, filler.c_str());
    // Thirty lines of about 134 bytes make roughly 4000 bytes, well past 1 kB, and still nothing
    // rotates.
    EXPECT_GT(Written().size(), 3000u);
    EXPECT_FALSE(std::filesystem::exists(path + ".old"));
}

TEST_F(LoggerFileTest, OpenRotatesAnOversizedFile) {
    // 3000 bytes is 2 kB in whole kB, over the 1 kB limit, so Open rotates the file before writing
    // anything and moves it unchanged to ".old".
    dir.WriteFile("quorixvigilux.log", std::string(3000, 'o'));
    CLogger::Instance().SetLimitKb(1);
    ASSERT_TRUE(CLogger::Instance().Open(path));
    Written();
    EXPECT_EQ(dir.ReadFile("quorixvigilux.log.old"), std::string(3000, 'o'));
    EXPECT_EQ(dir.ReadFile("quorixvigilux.log").find(std::string(10, 'o')), std::string::npos);
}

TEST_F(LoggerFileTest, OpenFailureIsReported) {
    std::vector<std::string> lines;
    CLogCapture capture([&](int level, const std::string& text) {
        if (level == 0) lines.push_back(text);
    });
    // The missing directory makes the open fail; the report is logged at level 0.
    EXPECT_FALSE(CLogger::Instance().Open(dir.Join("missing/x.log")));
    EXPECT_EQ(lines, std::vector<std::string>{"Can not open " + dir.Join("missing/x.log") + " for writing !"});
}

TEST(LogTest, SystemErrorFormat) {
    std::vector<std::string> lines;
    CLogCapture capture([&](int level, const std::string& text) { lines.push_back(std::to_string(level) + text); });
    LogSystemError(5, "Opening %s", "x");
    ASSERT_EQ(lines.size(), 1u);
    // Level 0, the text, the system's message, then the code as eight hexadecimal digits.
    EXPECT_EQ(lines[0], "0Opening x: " + SystemErrorText(5) + " (Err 00000005)");
    EXPECT_FALSE(SystemErrorText(5).empty());
}

TEST(LogTest, FormatStringHasNoLengthLimit) {
    const std::string big(100000, 'b');
    // A result of 100000 characters checks that formatting has no fixed buffer limit.
    EXPECT_EQ(StringFormat("<%s>", big.c_str()), "<" + big + ">");
    EXPECT_EQ(StringFormat("%s", ""), "");
}
