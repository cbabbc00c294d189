// The board worker against the device-server simulator over real TCP, hosted
// by a real alarm server (catalogue, sinks and board configuration loaded
// from files): identity, links and polls, pushed values, events, the state
// file, the commands it posts, bad input and stops.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "alarms/alarm_config.h"
#include "base/files.h"
#include "boards/alarm_board.h"
#include "boards/link_test_support.h"
#include "bus/message_internal.h"
#include "crypto/qxas_file.h"
#include "events/expand_template.h"
#include "platform/system_dirs.h"
#include "server/alarm_server.h"
#include "support/simulator_run.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// The board as the device server serves it; the test adds its rules.
constexpr const char* kBoard = R"(
board 1001/1 serial=777 type=SIM-BOARD ethernet=SIM-ETHERNET process=SIM-PROCESS
var LEVEL 3 link push=Level-
var PSU OK
)";

// Its line in the device server's board list.
constexpr const char* kDescription = "Studio A : 1001/1 (SIM-BOARD)";

constexpr const char* kVariables = R"(<?xml version="1.0"?>
<variables>
    <process name="Sim" type="SIM-PROCESS" boardtype="SIM-BOARD">
        <extension name="Main">
            <var name="Level" label="Level high" variable="LEVEL" operator="gt" value="0"/>
            <var name="Psu" label="Power supply" variable="PSU" operator="ne" value="OK"/>
        </extension>
    </process>
</variables>)";

// Alarms of board 777.
constexpr const char* kLevelAlarm =
    R"(<alarm label="Level" process="Sim" extension="Main" variable="Level" events="Alarm log|"/>)";
constexpr const char* kPowerAlarm =
    R"(<alarm label="Power" process="Sim" extension="Main" variable="Psu" events="Alarm log|"/>)";
constexpr const char* kDisabledAlarm =
    R"(<alarm label="Spare" process="Sim" extension="Main" variable="Level" enable="false" events="Alarm log|"/>)";

const std::pair<int, int> kReconnect{13, 11};
const std::pair<int, int> kStatesWritten{13, 12};

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class BoardWorkerTest : public ::testing::Test {
protected:
    BoardWorkerTest() {
        cfg = dir.Join("cfg");
        for (const char* name : {"cfg", "data", "run", "log", "devlog", "runtime"}) MakeDirs(false, dir.Join(name));
        SetEnvironment("QUORIX_RUNTIME_DIR", dir.Join("runtime"));
        dir.WriteFile("data/variables.xml", kVariables);
        server.SetSettings(Settings());
        server.SetDirectorySettings({{"LOG", dir.Join("devlog")}, {"RUN", dir.Join("run")}});
    }

    ~BoardWorkerTest() override {
        if (board) board->Stop();
        SetMultiBoard(false);
    }

    SettingsMap Settings() const {
        return {{"CFG", cfg}, {"DATA", dir.Join("data")}, {"RUN", dir.Join("run")}, {"LOG", dir.Join("log")}};
    }

    // The configuration: the root's attributes, and the alarms of board 777.
    void Configure(const std::string& alarms, const std::string& rootAttributes = R"(mintime_in="1")") {
        const std::string config = "<config " + rootAttributes + ">" +
                                   R"(<alarmevent><log label="Alarm log" file=")" + LogPath() +
                                   R"("/></alarmevent><server><alarm label="Studio site"/></server>)" +
                                   "<SN777>" + alarms + "</SN777></config>";
        ASSERT_TRUE(WriteQxasFile(JoinPath(cfg, "config.qxas"), config));
        ASSERT_TRUE(server.ParseVariables());
        ASSERT_TRUE(server.ParseEvents());
        ASSERT_TRUE(server.LoadStateFile());
        ASSERT_TRUE(server.LoadServerConfig());
        Taken();
    }

    void Simulate(const std::string& rules) {
        sim = std::make_unique<CSimulatorRun>(dir, std::string(kBoard) + rules);
        ASSERT_TRUE(sim->Ready()) << sim->Transcript();
        sim->UseForLink();
    }

    // Configured, simulated and started.
    void StartBoard(const std::string& alarms, const std::string& rules,
                    const std::string& rootAttributes = R"(mintime_in="1")") {
        ASSERT_NO_FATAL_FAILURE(Configure(alarms, rootAttributes));
        ASSERT_NO_FATAL_FAILURE(Simulate(rules));
        board = std::make_unique<CAlarm_Board>(server, Settings(), kDescription);
        ASSERT_EQ(board->Start(2), CThread::kStarted);
    }

    std::string LogPath() const { return dir.Join("alarm.log"); }
    std::string AlarmLog() const { return dir.ReadFile("alarm.log"); }

    bool Transcribed(const std::string& text, int timeoutMs = 5000) const {
        return sim->WaitForTranscript(text, timeoutMs);
    }
    // A line of that level that holds the text.
    bool Logged(int level, const std::string& text, int timeoutMs = 5000) const {
        return WaitUntil([&] { return log.Has(level, text, false); }, timeoutMs);
    }

    // The (type, command) of the messages posted since the last call.
    std::vector<std::pair<int, int>> Taken() {
        while (auto envelope = TakeQueuedMessage(server.MessageQueue(), false)) {
            const CMessage& message = envelope->Message();
            EXPECT_EQ(envelope->Sender(), nullptr);
            posted.emplace_back(static_cast<int>(message.GetType().value_or(MessageType{0})),
                                message.GetCommand().value_or(0));
        }
        return std::exchange(posted, {});
    }
    bool Posted(std::pair<int, int> wanted, int timeoutMs = 5000) {
        return WaitUntil(
            [&] {
                for (const auto& each : Taken())
                    if (each == wanted) return true;
                return false;
            },
            timeoutMs);
    }
    bool WorkerEnded(int timeoutMs = 5000) const {
        return WaitUntil([&] { return !board->IsRunning(); }, timeoutMs);
    }

    // A copy of what the board's alarm of that label holds now.
    struct AlarmView {
        bool found = false;
        bool conditionRaw = true;
        bool state = true;
        bool evaluateOnly = false;
        std::string lastValue;
    };
    AlarmView Alarm(const std::string& label) {
        CMutexLocker locker(board->AlarmsLock());
        for (const auto& alarm : board->Alarms())
            if (alarm->label == label)
                return {true, alarm->conditionRaw, alarm->state, alarm->evaluateOnly, alarm->lastValue};
        return {};
    }

    // How long a stop of the board takes.
    long StopMilliseconds() {
        const auto start = Clock::now();
        board->Stop();
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }

    CTempDir dir;
    std::string cfg;
    CLogLines log;
    CAlarm_Server server;
    std::unique_ptr<CSimulatorRun> sim;
    std::unique_ptr<CAlarm_Board> board;
    std::vector<std::pair<int, int>> posted;
};

// The main road: identity, links and polls, a pushed value that starts an
// alarm after its minimum time, the log line, the state file and command 12.
TEST_F(BoardWorkerTest, ABoardIsIdentifiedLinkedPolledAndLogsAnAlarmStart) {
    SetMultiBoard(true);
    ASSERT_NO_FATAL_FAILURE(StartBoard(std::string(kLevelAlarm) + kPowerAlarm, ""));
    EXPECT_TRUE(Transcribed("< LOGIN 1001/1,_local_user_,pT4kWv9mQa2LrX7c"));
    // "+Serial= 777" gives the serial, and the configuration of SN777 is loaded.
    ASSERT_TRUE(WaitUntil([&] { return Alarm("Level").found && Alarm("Power").found; }, 5000));
    EXPECT_EQ(board->Serial(), "777");
    EXPECT_EQ(board->BoardType(), "SIM-BOARD");
    EXPECT_EQ(board->EthernetType(), "SIM-ETHERNET");
    EXPECT_EQ(board->ProcessType(), "SIM-PROCESS");

    // LEVEL can be linked and is pushed ("!Level-=3"); PSU cannot and is polled.
    ASSERT_TRUE(Transcribed("> !Level-=3"));
    ASSERT_TRUE(WaitUntil([&] { return sim->CountInTranscript("< PSU?") >= 2; }, 5000));
    EXPECT_EQ(sim->CountInTranscript("< LEVEL?"), 0u);
    EXPECT_TRUE(Alarm("Level").evaluateOnly);
    EXPECT_FALSE(Alarm("Power").evaluateOnly);
    EXPECT_TRUE(log.Has(9, "TDM Asynch board 777: !Level-=3"));

    // The value 3 holds the condition "gt 0"; after the minimum time of a
    // second the worker starts the alarm and fires the log sink.
    ASSERT_TRUE(WaitUntil([&] { return AlarmLog().find("Alarm: Level") != std::string::npos; }, 5000));
    EXPECT_NE(AlarmLog().find(" Alarm: Level at Studio site (SN777) Variable: \"Level high\" = 3 "),
              std::string::npos)
        << AlarmLog();
    EXPECT_FALSE(Alarm("Level").state);
    EXPECT_EQ(Alarm("Level").lastValue, "3");
    EXPECT_TRUE(Alarm("Power").state);

    // The next pass writes the state file and tells the server.
    EXPECT_TRUE(Posted(kStatesWritten));
    EXPECT_TRUE(WaitUntil(
        [&] { return dir.ReadFile("cfg/SN777/alarms.xml").find(R"(state="false")") != std::string::npos; }, 5000));
    EXPECT_NE(dir.ReadFile("cfg/SN777/alarms.xml").find(R"(<alarm label="Level")"), std::string::npos);
    EXPECT_TRUE(board->IsRunning());
}

// Pushed lines straight into a board whose alarms the server loaded.
TEST_F(BoardWorkerTest, PushedLinesUpdateTheEnabledAlarmsOfTheirVariable) {
    ASSERT_NO_FATAL_FAILURE(Configure(std::string(kLevelAlarm) + kDisabledAlarm));
    board = std::make_unique<CAlarm_Board>(server, Settings(), kDescription);
    board->SetIdentity("777", "SIM-BOARD", "SIM-ETHERNET", "SIM-PROCESS");
    struct Case {
        const char* line;
        bool updated;  // the value reached the Level alarm (condition "gt 0" now holds)
        const char* value;
    };
    const Case cases[] = {
        {"!Level-=3", true, "3"},
        {"!level+=7", true, "7"},
        {"!LEVEL=12", true, "12"},
        {"LEVEL=5", true, "5"},
        {"!Level", false, ""},
        {"!Level-", false, ""},
        {"!Levels=3", false, ""},
        {"!Leve=3", false, ""},
        {"!=3", false, ""},
        {"!", false, ""},
        {"", false, ""},
        {"!\x01\xff=\x80", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_TRUE(server.LoadBoardConfig(*board));  // fresh alarms, condition normal
        board->OnPushedLine(c.line);
        const AlarmView level = Alarm("Level");
        ASSERT_TRUE(level.found);
        EXPECT_EQ(!level.conditionRaw, c.updated);
        EXPECT_EQ(level.lastValue, c.value);
        // A disabled alarm of the same variable is not fed.
        EXPECT_TRUE(Alarm("Spare").conditionRaw);
    }
    // Lines that came together are applied in their order.
    ASSERT_TRUE(server.LoadBoardConfig(*board));
    const std::vector<std::string_view> together{"!Level-=3", "!Level", "!LEVEL=0"};
    board->OnPushedLines(together);
    EXPECT_TRUE(Alarm("Level").conditionRaw);
    EXPECT_EQ(Alarm("Level").lastValue, "0");
}

// A linked alarm without minimum time is started by the pushed value itself,
// on the notification thread.
TEST_F(BoardWorkerTest, APushedValueFiresAtOnceWithoutMinimumTime) {
    ASSERT_NO_FATAL_FAILURE(StartBoard(kLevelAlarm, "", R"(mintime_in="0" mintime_out="0")"));
    ASSERT_TRUE(WaitUntil([&] { return AlarmLog().find("Alarm: Level") != std::string::npos; }, 5000));
    EXPECT_NE(AlarmLog().find(" Alarm: Level at Studio site Variable: \"Level high\" = 3 "), std::string::npos)
        << AlarmLog();
    EXPECT_TRUE(Posted(kStatesWritten));
}

TEST_F(BoardWorkerTest, AFailedPollEndsTheWorkerWithCommand11) {
    ASSERT_NO_FATAL_FAILURE(StartBoard(std::string(kPowerAlarm) + kLevelAlarm, "on PSU? silent\n"));
    EXPECT_TRUE(Logged(0, "Timeout on Wait for Cmd PSU?"));
    EXPECT_TRUE(Logged(6, "TDM failed cmd : PSU?"));
    EXPECT_TRUE(Posted(kReconnect));
    EXPECT_TRUE(WorkerEnded());
    // The first failing query ends the pass: the pushed LEVEL, after it in
    // the list, is never evaluated, so its alarm does not start.
    EXPECT_FALSE(Alarm("Level").conditionRaw);
    EXPECT_TRUE(Alarm("Level").state);
}

// An error answer to a poll is logged and still handed to the alarm.
TEST_F(BoardWorkerTest, AnErrorAnswerIsLoggedAndGivenToTheAlarm) {
    ASSERT_NO_FATAL_FAILURE(StartBoard(kPowerAlarm, "on PSU? reply \"*PSU? : board busy\"\n",
                                       R"(mintime_in="0" mintime_out="0")"));
    EXPECT_TRUE(Logged(6, "TDM failed cmd : PSU? answer *PSU? : board busy"));
    // "ne OK": the error text starts the alarm.
    EXPECT_TRUE(WaitUntil([&] { return AlarmLog().find("Alarm: Power") != std::string::npos; }, 5000));
    EXPECT_TRUE(board->IsRunning());
}

// Every alarm is pushed, so a pass sends nothing; when the link drops, the
// board must still notice and have the server reconnect it.
TEST_F(BoardWorkerTest, ALinkClosedUnderAFullyLinkedBoardEndsItsPass) {
    ASSERT_NO_FATAL_FAILURE(StartBoard(kLevelAlarm, "on LEVEL! answer close\n"));
    EXPECT_TRUE(Logged(6, "Alarm Board SN777 lost its link to the device server"));
    EXPECT_TRUE(Posted(kReconnect));
    EXPECT_TRUE(WorkerEnded());
    EXPECT_EQ(sim->CountInTranscript("< LEVEL?"), 0u);
}

// A reload drops the connection at once; the next pass logs in again and
// loads and links the alarms again.
TEST_F(BoardWorkerTest, AReconnectRequestLogsInAndLinksAgain) {
    ASSERT_NO_FATAL_FAILURE(StartBoard(kLevelAlarm, ""));
    ASSERT_TRUE(Transcribed("< LEVEL!"));
    board->RequestReconnect();
    EXPECT_TRUE(WaitUntil([&] { return sim->CountInTranscript("< LEVEL!") == 2; }, 5000)) << sim->Transcript();
    EXPECT_EQ(sim->CountInTranscript("< LOGIN 1001/1,"), 2u);
    EXPECT_TRUE(board->IsRunning());
    for (const auto& each : Taken()) EXPECT_NE(each, kReconnect);
}

TEST_F(BoardWorkerTest, WithoutCfgTheBoardRunsWithoutStateFile) {
    ASSERT_NO_FATAL_FAILURE(Configure(kLevelAlarm, R"(mintime_in="0" mintime_out="0")"));
    ASSERT_NO_FATAL_FAILURE(Simulate(""));
    SettingsMap settings = Settings();
    settings.erase("CFG");
    board = std::make_unique<CAlarm_Board>(server, settings, kDescription);
    ASSERT_EQ(board->Start(2), CThread::kStarted);
    ASSERT_TRUE(WaitUntil([&] { return AlarmLog().find("Alarm: Level") != std::string::npos; }, 5000));
    EXPECT_TRUE(log.Has(8, "CAlarm_Server CAlarm_Board Cfg directory"));
    // A few passes later still nothing was written or posted.
    ASSERT_TRUE(WaitUntil([&] { return sim->CountInTranscript("< LEVEL!") == 1; }, 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(FileExists(JoinPath(cfg, "SN777")));
    for (const auto& each : Taken()) EXPECT_NE(each, kStatesWritten);
    EXPECT_TRUE(board->IsRunning());
}

// The faults a device server shows, each with the outcome of the design:
// the board rides through what does not hurt its link, has the server
// reconnect it when its link is gone, and retries a login that gets no
// answer. Never a crash or a hung thread: a stop always ends it promptly.
TEST_F(BoardWorkerTest, BadInputFromTheDeviceServerEndsAsDesigned) {
    enum class Outcome { Runs, Ends11, RetriesLogin };
    struct Case {
        const char* name;
        std::string rules;
        int level;
        std::string logged;  // a part of a line of that level ("": none awaited)
        Outcome outcome;
    };
    const Case cases[] = {
        {"garbage lines", "every 0.3 garbage board=1001/1 300\n", 0, "", Outcome::Runs},
        {"pushed line without =", "on LEVEL! answer reply !LEVEL\n", 9, "TDM Asynch board 777: !LEVEL",
         Outcome::Runs},
        {"very long line", "on LEVEL! answer long 20000\n", 0, "longer than 8192 bytes, connection dropped",
         Outcome::Ends11},
        {"closed in the middle of an answer", "on INFO.BOARD? raw +Serial close\n", 0,
         "Timeout on Wait for Cmd INFO.BOARD?", Outcome::Ends11},
        {"answer after the wait", "on PSU? wait 1500 answer\n", 0, "Timeout on Wait for Cmd PSU?", Outcome::Ends11},
        {"no answer to LOGIN", "on LOGIN* silent\n", 9, "CAlarm_Board telnet login failed!!!",
         Outcome::RetriesLogin},
        {"silence after FORCEREPLY", "on FORCEREPLY silent\n", 9, "=========== LOGIN TO 1001", Outcome::Runs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartBoard(std::string(kLevelAlarm) + kPowerAlarm, c.rules));
        if (!c.logged.empty()) {
            EXPECT_TRUE(Logged(c.level, c.logged, 8000));
        }
        switch (c.outcome) {
        case Outcome::Runs: {
            // Polls go on after the fault.
            ASSERT_TRUE(Transcribed("< PSU?", 8000));
            const size_t polls = sim->CountInTranscript("< PSU?");
            EXPECT_TRUE(WaitUntil([&] { return sim->CountInTranscript("< PSU?") >= polls + 3; }, 8000));
            EXPECT_TRUE(board->IsRunning());
            break;
        }
        case Outcome::Ends11:
            EXPECT_TRUE(Posted(kReconnect));
            EXPECT_TRUE(WorkerEnded());
            break;
        case Outcome::RetriesLogin:
            EXPECT_TRUE(WaitUntil([&] { return sim->CountInTranscript("< LOGIN 1001/1,") >= 2; }, 5000));
            EXPECT_TRUE(board->IsRunning());
            EXPECT_EQ(sim->CountInTranscript("< INFO.BOARD?"), 0u);
            break;
        }
        EXPECT_LT(StopMilliseconds(), 1000);
        for (const auto& each : Taken()) EXPECT_TRUE(c.outcome == Outcome::Ends11 || each != kReconnect);
        board.reset();
        sim.reset();
    }
}

// Wherever the worker waits for the device server, a stop ends it at once
// (the waits themselves last up to two seconds).
TEST_F(BoardWorkerTest, AStopEndsTheWorkerWhereverItWaits) {
    struct Case {
        const char* name;
        std::string rules;
        const char* waiting;  // the transcript line after which the worker waits
    };
    const Case cases[] = {
        {"handshake without answer", "on FORCEREPLY silent\n", "< FORCEREPLY"},
        {"READY, then nothing", "on FORCEREPLY reply READY\n", "> READY"},
        {"LOGIN without answer", "on LOGIN* silent\n", "< LOGIN"},
        {"poll without answer", "on PSU? silent\n", "< PSU?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartBoard(std::string(kLevelAlarm) + kPowerAlarm, c.rules));
        ASSERT_TRUE(Transcribed(c.waiting));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_LT(StopMilliseconds(), 1000);
        EXPECT_FALSE(board->IsRunning());
        board.reset();
        sim.reset();
    }
}

// PSU is polled every pass and also pushed every 10 ms: both threads feed
// the same alarm and fire its events (the per-board lock keeps them apart;
// the sanitizer builds would see a race).
TEST_F(BoardWorkerTest, PushedAndPolledValuesOfOneAlarmTakeTurns) {
    ASSERT_NO_FATAL_FAILURE(StartBoard(kPowerAlarm, "every 0.01 send board=1001/1 !PSU=FAIL\n",
                                       R"(mintime_in="0" mintime_out="0" ratelimit_count="1000")"));
    ASSERT_TRUE(WaitUntil([&] { return sim->CountInTranscript("< PSU?") >= 10; }, 8000));
    EXPECT_TRUE(board->IsRunning());
    EXPECT_NE(AlarmLog().find("Alarm: Power"), std::string::npos);
    EXPECT_NE(AlarmLog().find("End of alarm: Power"), std::string::npos);
}

}  // namespace
