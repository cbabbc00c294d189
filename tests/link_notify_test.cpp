// The link's notification thread against the device-server simulator over
// real TCP: answers and pushed lines, late and missing answers, stops, and
// the bad input a device server may send.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "boards/link_test_support.h"
#include "boards/tandem_notify.h"
#include "support/simulator_run.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBoard = R"(
board 1001/1 serial=777
var LEVEL -12 link push=Level-
var PSU OK
)";

// Records the pushed lines that reach the callback.
class CPushed {
public:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(line);
        m_added.notify_all();
    }
    bool WaitFor(const std::string& line, int timeoutMs = 2000) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_added.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (const std::string& each : m_lines) {
                if (each == line) return true;
            }
            return false;
        });
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_added;
    std::vector<std::string> m_lines;
};

// A running link logged in to board 1001/1 of a simulator that serves the
// board above plus the rules of the test.
class LinkNotifyTest : public ::testing::Test {
protected:
    void Open(const std::string& rules) {
        sim = std::make_unique<CSimulatorRun>(dir, std::string(kBoard) + rules);
        ASSERT_TRUE(sim->Ready()) << sim->Transcript();
        sim->UseForLink();
        ASSERT_NO_FATAL_FAILURE(LogIn());
        ASSERT_EQ(link.Start(2), CThread::kStarted);
    }

    void LogIn() {
        ASSERT_EQ(link.Client().Connect(), CTandemClient::kConnected);
        ASSERT_EQ(link.Client().Login("user", "password", "1001/1"), CTandemClient::kLoggedIn);
    }

    // The answer of a command that must succeed.
    std::string Ask(const std::string& command, std::vector<std::string>* lines = nullptr) {
        std::string answer;
        EXPECT_TRUE(link.RequestAndWait(command, &answer, lines)) << command;
        return answer;
    }

    CTempDir dir;
    std::unique_ptr<CSimulatorRun> sim;
    CPushed pushed;
    CTandemNotify link{[this](std::span<const std::string_view> lines) {
        for (std::string_view line : lines) pushed.Add(std::string(line));
    }};
};

TEST_F(LinkNotifyTest, AnswersOfTheDeviceServer) {
    ASSERT_NO_FATAL_FAILURE(Open(""));
    struct Case {
        std::string command;
        std::string answer;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"INFO.BOARD?", "OK", {"+Serial= 777", "+Type= SIM-BOARD", "+Label= Board 1"}},
        {"INFO.PROCESS?", "OK", {"+Type= SIM-PROCESS"}},
        {"level?", "-12", {}},
        {"PSU!", "*PSU! : cannot be linked", {}},
        {"NOPE?", "*NOPE? : unknown variable", {}},
        {"LEVEL!", "OK", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines{"stale"};
        EXPECT_EQ(Ask(c.command, &lines), c.answer) << c.command;
        EXPECT_EQ(lines, c.lines) << c.command;
    }
    // A linked value is pushed at once, and again on every change.
    EXPECT_TRUE(pushed.WaitFor("!Level-=-12"));
}

// The device server pushes whenever a value changes, in the middle of an
// answer too. The pushed lines reach the callback in their order, and before
// the answer that came after them is handed over.
TEST_F(LinkNotifyTest, PushedLinesInsideAnAnswerGoToTheCallbackFirst) {
    ASSERT_NO_FATAL_FAILURE(
        Open(R"(on INFO.BOARD? reply +Serial=1 reply !LEVEL=3 reply !LEVEL=4 reply +Type=X reply OK)"));
    std::vector<std::string> lines;
    EXPECT_EQ(Ask("INFO.BOARD?", &lines), "OK");
    EXPECT_EQ(lines, (std::vector<std::string>{"+Serial=1", "+Type=X"}));
    EXPECT_EQ(pushed.Lines(), (std::vector<std::string>{"!LEVEL=3", "!LEVEL=4"}));
}

TEST_F(LinkNotifyTest, LineInTwoSegmentsIsReadWhole) {
    ASSERT_NO_FATAL_FAILURE(Open(R"(on GO? raw !LEV wait 100 reply EL=3 raw O wait 100 reply K)"));
    EXPECT_EQ(Ask("GO?"), "OK");
    EXPECT_TRUE(pushed.WaitFor("!LEVEL=3"));
    EXPECT_TRUE(link.Client().IsLoggedIn());
}

// An answer after the wait is a time-out; the late line is not taken for the
// answer of the next command.
TEST_F(LinkNotifyTest, LateAnswerIsATimeOut) {
    ASSERT_NO_FATAL_FAILURE(Open(R"(on LEVEL? once wait 1300 answer)"));
    CLogLines log;
    std::string answer = "unchanged";
    EXPECT_FALSE(link.RequestAndWait("LEVEL?", &answer, nullptr));
    EXPECT_EQ(answer, "unchanged");
    EXPECT_TRUE(log.Has(0, "Timeout on Wait for Cmd LEVEL?"));
    std::vector<std::string> lines;
    EXPECT_EQ(Ask("INFO.PROCESS?", &lines), "OK");
    EXPECT_EQ(lines, std::vector<std::string>{"+Type= SIM-PROCESS"});
    EXPECT_EQ(Ask("LEVEL?"), "-12");
}

TEST_F(LinkNotifyTest, StopWakesAWaitingCommandWithTheNoAnswerText) {
    ASSERT_NO_FATAL_FAILURE(Open(R"(on LEVEL? silent)"));
    bool result = false;
    std::string answer;
    std::thread command([&] { result = link.RequestAndWait("LEVEL?", &answer, nullptr); });
    ASSERT_TRUE(sim->WaitForTranscript("< LEVEL?", 2000));
    const auto start = Clock::now();
    link.RequestStop();
    command.join();
    link.Wait();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(result);
    EXPECT_EQ(answer, CTandemNotify::kNoAnswer);
    EXPECT_FALSE(link.Client().IsConnected());
    EXPECT_FALSE(link.RequestAndWait("LEVEL?", &answer, nullptr));
}

TEST_F(LinkNotifyTest, StopEndsAnIdleOrReadingThreadAtOnce) {
    ASSERT_NO_FATAL_FAILURE(Open(""));
    ASSERT_EQ(Ask("LEVEL!"), "OK");
    const auto start = Clock::now();
    link.StopIfRunning();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(link.IsRunning());

    // Never logged in: the thread idles, and stops as quickly.
    CTandemNotify idle;
    ASSERT_EQ(idle.Start(2), CThread::kStarted);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto idleStart = Clock::now();
    idle.StopIfRunning();
    EXPECT_LT(Clock::now() - idleStart, std::chrono::seconds(1));
}

TEST_F(LinkNotifyTest, CommandsFromSeveralThreadsGetTheirOwnAnswers) {
    std::string variables;
    for (int i = 0; i < 4; ++i) variables += "var V" + std::to_string(i) + " value" + std::to_string(i) + "\n";
    ASSERT_NO_FATAL_FAILURE(Open(variables + "every 0.01 cycle 1001/1 LEVEL 1 2 3\n"));
    ASSERT_EQ(Ask("LEVEL!"), "OK");
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                std::string answer;
                if (!link.RequestAndWait("V" + std::to_string(t) + "?", &answer, nullptr) ||
                    answer != "value" + std::to_string(t)) {
                    ++wrong[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
    EXPECT_TRUE(pushed.WaitFor("!Level-=2"));
}

// Garbage, a pushed line without "=", a final line that no command asked for:
// the link passes them on as they are and goes on working.
TEST_F(LinkNotifyTest, GarbageDoesNotDisturbTheLink) {
    ASSERT_NO_FATAL_FAILURE(Open(R"(on GO? garbage 300 reply !LEVEL reply "" reply OK reply !END)"));
    Ask("GO?");
    // Answers are matched to commands by their order only, so the next
    // command waits until the stray lines are through.
    EXPECT_TRUE(pushed.WaitFor("!END"));
    EXPECT_TRUE(pushed.WaitFor("!LEVEL"));
    EXPECT_TRUE(link.Client().IsLoggedIn());
    std::vector<std::string> lines;
    EXPECT_EQ(Ask("INFO.PROCESS?", &lines), "OK");
    EXPECT_EQ(lines, std::vector<std::string>{"+Type= SIM-PROCESS"});
}

// A line over the receive buffer can never be completed: the connection is
// closed with a log line, and the owner re-establishes it.
TEST_F(LinkNotifyTest, OverlongLineClosesTheConnection) {
    ASSERT_NO_FATAL_FAILURE(Open(R"(on GO? once long 20000 reply OK)"));
    CLogLines log;
    std::string answer;
    EXPECT_FALSE(link.RequestAndWait("GO?", &answer, nullptr));
    EXPECT_TRUE(log.Has(0, "longer than 8192 bytes, connection dropped", false));
    EXPECT_FALSE(link.Client().IsConnected());
    EXPECT_TRUE(link.IsRunning());

    ASSERT_NO_FATAL_FAILURE(LogIn());
    EXPECT_EQ(Ask("LEVEL?"), "-12");
}

// A device server that closes in the middle of an answer: the command times
// out, the link is closed, and nothing of the cut answer reaches the next
// connection's answers.
TEST_F(LinkNotifyTest, ConnectionClosedMidAnswer) {
    ASSERT_NO_FATAL_FAILURE(Open(R"(on INFO.BOARD? once reply "+Serial= 1" close)"));
    CLogLines log;
    EXPECT_FALSE(link.RequestAndWait("INFO.BOARD?", nullptr, nullptr));
    EXPECT_TRUE(log.Has(0, "Timeout on Wait for Cmd INFO.BOARD?"));
    EXPECT_FALSE(link.Client().IsConnected());

    ASSERT_NO_FATAL_FAILURE(LogIn());
    std::vector<std::string> lines;
    EXPECT_EQ(Ask("INFO.BOARD?", &lines), "OK");
    EXPECT_EQ(lines.front(), "+Serial= 777");
}

TEST_F(LinkNotifyTest, DroppedConnectionIsClosedAndCanBeReopened) {
    ASSERT_NO_FATAL_FAILURE(Open("at 0.5 drop board=1001/1\n"));
    ASSERT_EQ(Ask("LEVEL!"), "OK");
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (link.Client().IsConnected() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(link.Client().IsConnected());
    EXPECT_FALSE(link.RequestAndWait("LEVEL?", nullptr, nullptr));

    ASSERT_NO_FATAL_FAILURE(LogIn());
    EXPECT_EQ(Ask("LEVEL?"), "-12");
}

}  // namespace
