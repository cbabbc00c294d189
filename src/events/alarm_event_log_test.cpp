#include "events/alarm_event_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "events/events_test_support.h"
#include "events/expand_template.h"
#include "platform/file_io.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kTime = "2024/03/01 10:20:30";
const std::string kStartLine =
    "2024/03/01 10:20:30 Alarm: Level low at Studio A Variable: \"Input level\" = -42.5 \n";

class LogEventTest : public ::testing::Test {
protected:
    // A loaded sink writing <temp dir>/alarms.log.
    CAlarmEvent_Log Sink(const std::string& attributes = "max_size=\"500\"") {
        CAlarmEvent_Log sink(m_dir.Path());
        EXPECT_TRUE(sink.Load(*ParseXml("<log label=\"Log\" file=\"alarms.log\" " + attributes + "/>")->RootElement()));
        return sink;
    }
    bool FireStart(CAlarmEvent_Log& sink) {
        m_test.alarm.state = false;
        return sink.Fire("Studio A", "12345", kTime, m_test.alarm, "");
    }
    // Lines "line <n> ...", of varied lengths, up to at least `size` bytes.
    static std::string OldLog(size_t size) {
        std::string text;
        for (int n = 0; text.size() < size; ++n)
            text += "line " + std::to_string(n) + " " + std::string(n % 97, 'x') + "\n";
        return text;
    }

    CTempDir m_dir{"qv-events"};
    TestAlarm m_test;
};

TEST_F(LogEventTest, LoadMaxSize) {
    struct Case {
        const char* attribute;
        int32_t expected;
    };
    const Case cases[] = {
        {"", 500},
        {"max_size=\"0\"", 500},
        {"max_size=\"-5\"", 500},
        {"max_size=\"abc\"", 500},
        {"max_size=\"199\"", 500},
        {"max_size=\"200\"", 200},
        {"max_size=\"1000\"", 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sink(c.attribute).maxSizeKb, c.expected) << c.attribute;
}

TEST_F(LogEventTest, LoadResolvesTheFileAgainstBaseDir) {
    struct Case {
        const char* file;
        std::string expected;
    };
    const std::string base = m_dir.Path();
    const Case cases[] = {
        {"alarms.log", base + "/alarms.log"},
        {"logs/alarms.log", base + "/logs/alarms.log"},
        {"logs\\alarms.log", base + "/logs/alarms.log"},
        {"/var/log/qv/alarms.log", "/var/log/qv/alarms.log"},
    };
    for (const Case& c : cases) {
        CAlarmEvent_Log sink(base);
        ASSERT_TRUE(sink.Load(*ParseXml(std::string("<log label=\"L\" file=\"") + c.file + "\"/>")->RootElement()));
        EXPECT_EQ(std::filesystem::path(sink.filePath).lexically_normal(),
                  std::filesystem::path(c.expected).lexically_normal())
            << c.file;
    }
}

TEST_F(LogEventTest, LoadRejectsIncompleteElements) {
    for (const char* xml : {"<log file=\"a.log\"/>", "<log label=\"L\"/>", "<log label=\"L\" file=\"logs/\"/>"}) {
        CAlarmEvent_Log sink(m_dir.Path());
        EXPECT_FALSE(sink.Load(*ParseXml(xml)->RootElement())) << xml;
    }
}

TEST_F(LogEventTest, CloneKeepsTheFileButNoBaseDir) {
    CAlarmEvent_Log sink = Sink("max_size=\"300\"");
    std::unique_ptr<CAlarmEvent> clone = sink.Clone();
    auto& log = dynamic_cast<CAlarmEvent_Log&>(*clone);
    EXPECT_EQ(log.label, "Log");
    EXPECT_EQ(log.filePath, sink.filePath);
    EXPECT_EQ(log.maxSizeKb, 300);
    EXPECT_EQ(log.baseDir, "");
    EXPECT_EQ(log.TypeName(), "log");
}

TEST_F(LogEventTest, SaveWritesOnlyTheLabel) {
    CAlarmEvent_Log sink = Sink();
    sink.label = "Renamed";
    auto document = ParseXml("<log label=\"Log\" file=\"alarms.log\" max_size=\"abc\"/>");
    EXPECT_TRUE(sink.Save(*document->RootElement()));
    EXPECT_STREQ(document->RootElement()->Attribute("label"), "Renamed");
    EXPECT_STREQ(document->RootElement()->Attribute("file"), "alarms.log");
    EXPECT_STREQ(document->RootElement()->Attribute("max_size"), "abc");
}

TEST_F(LogEventTest, Lines) {
    CAlarmEvent_Log sink = Sink();
    m_test.alarm.state = false;
    EXPECT_TRUE(sink.Fire("Studio A", "12345", kTime, m_test.alarm, ""));
    m_test.alarm.missedToReport = 2;
    EXPECT_TRUE(sink.Fire("Studio A", "12345", kTime, m_test.alarm, ""));
    m_test.alarm.state = true;
    EXPECT_TRUE(sink.Fire("Studio A", "12345", kTime, m_test.alarm, ""));
    m_test.alarm.var = nullptr;
    EXPECT_TRUE(sink.Fire("My Site", "My Site", kTime, m_test.alarm, "Failed to login to QUORIX Server"));

    EXPECT_EQ(m_dir.ReadFile("alarms.log"),
              "2024/03/01 10:20:30 Alarm: Level low at Studio A Variable: \"Input level\" = -42.5 \n"
              "2024/03/01 10:20:30 Alarm: Level low at Studio A Variable: \"Input level\" = -42.5 "
              "(There were 2 alarms that were not sent due to rate limit)\n"
              "2024/03/01 10:20:30 End of alarm: Level low at Studio A Variable: \"Input level\" = -42.5 \n"
              "2024/03/01 10:20:30 Alarm: Failed to login to QUORIX Server at My Site\n");
}

TEST_F(LogEventTest, MultiBoardLine) {
    SetMultiBoard(true);
    CAlarmEvent_Log sink = Sink();
    EXPECT_TRUE(FireStart(sink));
    SetMultiBoard(false);
    EXPECT_EQ(m_dir.ReadFile("alarms.log"),
              "2024/03/01 10:20:30 Alarm: Level low at Studio A (SN12345) Variable: \"Input level\" = -42.5 \n");
}

TEST_F(LogEventTest, UnopenableFileIsLoggedOnceAndItsLinesCounted) {
    CAlarmEvent_Log sink = Sink();
    sink.filePath = m_dir.Join("missing/alarms.log");
    LogLines log;
    EXPECT_FALSE(FireStart(sink));
    EXPECT_FALSE(FireStart(sink));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.Has(0, "Alarm log " + sink.filePath +
                               " cannot be written: No such file or directory; its lines are counted until it can"));
    std::filesystem::create_directories(m_dir.Join("missing"));
    EXPECT_TRUE(FireStart(sink));
    EXPECT_EQ(m_dir.ReadFile("missing/alarms.log"),
              std::string(kTime) + " 2 alarm log lines could not be written\n" + kStartLine);
    EXPECT_TRUE(log.Has(0, "2 alarm log lines could not be written to " + sink.filePath));
}

// The disk fails at one call: the log keeps what it had, the line is counted
// and reported with the next one that goes in.
TEST_F(LogEventTest, DiskFaultsLoseNoLineSilently) {
    struct Case {
        FileOperation operation;
        int error;
        const char* text;
    };
    const Case cases[] = {
        {FileOperation::Open, EACCES, "Permission denied"},
        {FileOperation::Open, ENOSPC, "No space left on device"},
        {FileOperation::Write, EIO, "Input/output error"},
        {FileOperation::Write, ENOSPC, "No space left on device"},
    };
    for (const Case& c : cases) {
        const std::string old = OldLog(1000);
        m_dir.WriteFile("alarms.log", old);
        CAlarmEvent_Log sink = Sink();
        LogLines log;
        InjectFileFault(c.operation, 1, c.error);
        EXPECT_FALSE(FireStart(sink)) << c.text;
        EXPECT_EQ(m_dir.ReadFile("alarms.log"), old) << c.text;
        EXPECT_TRUE(log.Has(0, "Alarm log " + sink.filePath + " cannot be written: " + c.text +
                                   "; its lines are counted until it can"));
        EXPECT_TRUE(FireStart(sink));
        EXPECT_EQ(m_dir.ReadFile("alarms.log"),
                  old + kTime + " 1 alarm log lines could not be written\n" + kStartLine) << c.text;
        EXPECT_TRUE(log.Has(0, "1 alarm log lines could not be written to " + sink.filePath));
    }
}

// A cut that fails at any step keeps the whole log and appends the line.
TEST_F(LogEventTest, DiskFaultsDuringACutKeepEveryLine) {
    for (FileOperation operation : {FileOperation::Open, FileOperation::Write, FileOperation::Sync, FileOperation::Rename}) {
        const std::string old = OldLog(600 * 1024);
        m_dir.WriteFile("alarms.log", old);
        CAlarmEvent_Log sink = Sink();
        LogLines log;
        // The first two opens are the append's own (shared, then alone for
        // the cut); the cut's temporary is the third.
        InjectFileFault(operation, operation == FileOperation::Open ? 3 : 1, ENOSPC);
        EXPECT_TRUE(FireStart(sink));
        ClearFileFaults();
        EXPECT_TRUE(log.Has(0, "Log file truncating error !!!")) << static_cast<int>(operation);
        EXPECT_TRUE(m_dir.ReadFile("alarms.log") == old + kStartLine) << static_cast<int>(operation);
    }
}

// The cut keeps the newest 200 kB from the first line that starts inside
// them: the cut point falls on a line start, or inside a line.
TEST_F(LogEventTest, CutKeepsTheNewestLinesFromALineStart) {
    struct Case {
        long shift;  // bytes from the start of the line to the cut point
        bool keepsThatLine;
    };
    const Case cases[] = {{0, true}, {1, false}, {7, false}};
    for (const Case& c : cases) {
        std::string old = OldLog(600 * 1024);
        // Lengthen the line that starts at `lineStart` until the cut point
        // (size - 200 kB) lies `shift` bytes into it.
        const size_t lineStart = old.find('\n', old.size() - CAlarmEvent_Log::kKeepBytes) + 1;
        old.insert(lineStart, std::string(lineStart + c.shift + CAlarmEvent_Log::kKeepBytes - old.size(), 'p'));
        ASSERT_EQ(old.size() - CAlarmEvent_Log::kKeepBytes, lineStart + c.shift);
        m_dir.WriteFile("alarms.log", old);
        const std::string expectedTail =
            c.keepsThatLine ? old.substr(lineStart) : old.substr(old.find('\n', lineStart) + 1);

        CAlarmEvent_Log sink = Sink();
        LogLines log;
        EXPECT_TRUE(FireStart(sink)) << c.shift;
        EXPECT_EQ(m_dir.ReadFile("alarms.log"), expectedTail + kStartLine) << c.shift;
        EXPECT_TRUE(log.Has(2, "Log file size of '" + sink.filePath + "' is " + std::to_string(old.size() / 1024) +
                                   " kB but limited to 500 kB... truncating"))
            << c.shift;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.Path()), {}), 1) << "only alarms.log left";
    }
}

TEST_F(LogEventTest, NoCutUpToTheLimit) {
    const std::string old = OldLog(200 * 1024 + 1000);  // 200 kB rounded down: not above the limit
    m_dir.WriteFile("alarms.log", old);
    CAlarmEvent_Log sink = Sink("max_size=\"200\"");
    EXPECT_TRUE(FireStart(sink));
    EXPECT_EQ(m_dir.ReadFile("alarms.log").substr(0, old.size()), old);
}

TEST_F(LogEventTest, OneLongLineIsCutWhole) {
    m_dir.WriteFile("alarms.log", std::string(600 * 1024, 'z'));
    CAlarmEvent_Log sink = Sink();
    EXPECT_TRUE(FireStart(sink));
    EXPECT_EQ(m_dir.ReadFile("alarms.log"), kStartLine);
}

// The old way moved the log to "<file>.tmp" and created it anew: with that
// name taken the log was emptied. The cut needs no fixed name.
TEST_F(LogEventTest, TakenTmpNameDoesNotEmptyTheLog) {
    const std::string old = OldLog(600 * 1024);
    m_dir.WriteFile("alarms.log", old);
    m_dir.WriteFile("alarms.log.tmp/keep", "x");
    CAlarmEvent_Log sink = Sink();
    EXPECT_TRUE(FireStart(sink));
    const size_t firstKept = old.find('\n', old.size() - CAlarmEvent_Log::kKeepBytes - 1) + 1;
    EXPECT_EQ(m_dir.ReadFile("alarms.log"), old.substr(firstKept) + kStartLine);
    EXPECT_EQ(m_dir.ReadFile("alarms.log.tmp/keep"), "x");
}

// A cut that cannot be written (here: no room for a temporary name beside a
// file name of the longest length) keeps the whole log and still appends.
TEST_F(LogEventTest, FailedCutKeepsEveryLine) {
    const std::string name(250, 'a');
    const std::string old = OldLog(600 * 1024);
    m_dir.WriteFile(name, old);
    CAlarmEvent_Log sink(m_dir.Path());
    ASSERT_TRUE(sink.Load(*ParseXml("<log label=\"Log\" file=\"" + name + "\"/>")->RootElement()));
    LogLines log;
    EXPECT_TRUE(FireStart(sink));
    EXPECT_TRUE(log.Has(0, "Log file truncating error !!!"));
    EXPECT_EQ(m_dir.ReadFile(name), old + kStartLine);
}

// The file stays open between lines, yet a line always goes to the file
// that bears the name: one moved away or deleted meanwhile (an operator's
// rotation) is made anew, and the moved one gets nothing more.
TEST_F(LogEventTest, LinesFollowTheNameWhenTheFileIsMovedOrDeleted) {
    for (bool moved : {true, false}) {
        const std::string rotated = moved ? "alarms.log.1" : "";
        CAlarmEvent_Log sink = Sink();
        std::unique_ptr<CAlarmEvent> clone = sink.Clone();
        EXPECT_TRUE(FireStart(sink));
        if (moved)
            std::filesystem::rename(m_dir.Join("alarms.log"), m_dir.Join(rotated));
        else
            std::filesystem::remove(m_dir.Join("alarms.log"));
        m_test.alarm.state = false;
        EXPECT_TRUE(clone->Fire("Studio A", "12345", kTime, m_test.alarm, ""));
        EXPECT_TRUE(FireStart(sink));
        EXPECT_EQ(m_dir.ReadFile("alarms.log"), kStartLine + kStartLine) << moved;
        if (moved) {
            EXPECT_EQ(m_dir.ReadFile(rotated), kStartLine);
        }
        std::filesystem::remove(m_dir.Join("alarms.log"));
    }
}

}  // namespace

namespace {

// Several boards fire clones that name one file while it is being cut: the
// file must always be the newest part of what was written, so each thread's
// lines in it are an unbroken run up to its last one.
TEST_F(LogEventTest, ConcurrentFiresLoseNoLineToACut) {
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    m_dir.WriteFile("alarms.log", OldLog(201 * 1024));
    CAlarmEvent_Log sink = Sink("max_size=\"200\"");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t, clone = sink.Clone()] {
            for (int n = 0; n < kLines; ++n)
                clone->Fire("Site", "1", kTime, m_test.alarm, "T" + std::to_string(t) + " #" + std::to_string(n));
        });
    for (std::thread& thread : threads)
        thread.join();

    std::vector<std::vector<int>> seen(kThreads);
    std::istringstream lines(m_dir.ReadFile("alarms.log"));
    for (std::string line; std::getline(lines, line);) {
        int t = 0;
        int n = 0;
        if (std::sscanf(line.c_str(), "2024/03/01 10:20:30 Alarm: T%d #%d at Site", &t, &n) == 2)
            seen.at(t).push_back(n);
    }
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_FALSE(seen[t].empty()) << t;
        EXPECT_EQ(seen[t].back(), kLines - 1) << t;
        for (size_t i = 1; i < seen[t].size(); ++i)
            ASSERT_EQ(seen[t][i], seen[t][i - 1] + 1) << "thread " << t << " lost a line";
    }
}

// Lines longer than the stream buffer's first free part once went out in
// two writes, and another board's line could land between the pieces.
TEST_F(LogEventTest, ConcurrentLongLinesAreNeverTorn) {
    constexpr int kThreads = 4;
    constexpr int kLines = 400;
    CAlarmEvent_Log sink = Sink();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t, clone = sink.Clone()] {
            for (int n = 0; n < kLines; ++n)
                clone->Fire("Site", "1", kTime, m_test.alarm,
                            "T" + std::to_string(t) + " #" + std::to_string(n) + " " + std::string(100 + n % 200, 'x'));
        });
    for (std::thread& thread : threads)
        thread.join();

    int whole = 0;
    std::istringstream lines(m_dir.ReadFile("alarms.log"));
    for (std::string line; std::getline(lines, line); ++whole) {
        int t = 0;
        int n = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "2024/03/01 10:20:30 Alarm: T%d #%d ", &t, &n), 2) << line;
        const std::string expected = " " + std::string(100 + n % 200, 'x') + " at Site";
        ASSERT_GE(line.size(), expected.size()) << line;
        ASSERT_EQ(line.substr(line.size() - expected.size()), expected) << line;
    }
    EXPECT_EQ(whole, kThreads * kLines);
}

}  // namespace
