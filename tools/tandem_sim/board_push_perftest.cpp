// Benchmark of a board worker over loopback against the simulator (run in
// this process), hosted by an alarm server with its catalogue, sinks and
// board configuration loaded from files:
//  - pushed lines per second that one board's link turns into Update calls
//    on its alarm, beside a bare reader that only counts the line feeds of
//    the same flood on its own socket (the physical limit of this machine);
//  - the delay from the simulator writing a changed value to the alarm's
//    log line being written, for a linked alarm without minimum time.
// Prints figures; asserts nothing.
//
// The flood goes to board 1001/1 when the board links LEVEL: "!START=1",
// then the flood (values 0 to 99), then "!Level-=1000000". The alarm on
// START ("gt 0") and the one on LEVEL ("gt 100") start on the first and the
// last of those lines only, so the time between their starts is the time
// the board took to update its LEVEL alarm with every line of the flood.
// Board 1002/1 has the alarm on PEAK that logs every change.
//
// Usage: board_push_perftest [lines] [samples]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "alarms/alarm_config.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/time_text.h"
#include "boards/alarm_board.h"
#include "boards/board_host.h"
#include "crypto/qxas_file.h"
#include "events/alarm_event.h"
#include "link_bench.h"
#include "platform/system_dirs.h"
#include "server/alarm_server.h"

namespace {

constexpr int kRounds = 3;
constexpr const char* kFloodBoard = "1001/1";
constexpr const char* kPeakBoard = "1002/1";

std::string Scenario(long lines) {
    return StringFormat(
        "board %s serial=777 type=BENCH process=BENCH\n"
        "var START 0 link\n"
        "var LEVEL 0 link push=Level-\n"
        "on LEVEL! board=%s reply OK reply !START=1 flood LEVEL %ld reply !Level-=1000000\n"
        "board %s serial=778 type=BENCH process=BENCH\n"
        "var PEAK 0 link\n",
        kFloodBoard, kFloodBoard, lines, kPeakBoard);
}

constexpr const char* kVariables = R"(<?xml version="1.0"?>
<variables>
    <process name="Bench" type="BENCH" boardtype="BENCH">
        <extension name="Main">
            <var name="Start" label="Flood start" variable="START" operator="gt" value="0"/>
            <var name="Level" label="Flood end" variable="LEVEL" operator="gt" value="100"/>
            <var name="Peak" label="Peak" variable="PEAK" operator="gt" value="0"/>
        </extension>
    </process>
</variables>)";

std::string Configuration(const std::string& alarmLog) {
    return R"(<config mintime_in="0" mintime_out="0" ratelimit_count="1000000">)"
           R"(<alarmevent><log label="Alarm log" file=")" +
           alarmLog +
           R"("/></alarmevent><server><alarm label="Bench site"/></server>)"
           R"(<SN777><alarm label="Start" process="Bench" extension="Main" variable="Start"/>)"
           R"(<alarm label="Level" process="Bench" extension="Main" variable="Level"/></SN777>)"
           R"(<SN778><alarm label="Peak" process="Bench" extension="Main" variable="Peak" events="Alarm log|"/>)"
           R"(</SN778></config>)";
}

// A sink after the alarm's own sinks: it counts the alarm's events, so its
// time is that of the alarm's log line written.
class CProbeEvent : public CAlarmEvent {
public:
    explicit CProbeEvent(CArrivals& arrivals) : m_arrivals(arrivals) {}
    bool Fire(const std::string&, const std::string&, const std::string&, const CAlarmConfig&,
              const std::string&) override {
        m_arrivals.Add();
        return true;
    }
    std::unique_ptr<CAlarmEvent> Clone() const override { return std::make_unique<CProbeEvent>(m_arrivals); }
    std::string TypeName() const override { return "probe"; }

private:
    CArrivals& m_arrivals;
};

// The alarm server as the boards' host, with a probe behind the sinks of
// every alarm (one count per alarm label).
class CProbeHost : public CBoardHost {
public:
    explicit CProbeHost(CAlarm_Server& server) : m_server(server) {}
    CArrivals& Arrivals(const std::string& label) { return m_arrivals[label]; }

    bool LoadBoardAlarms(const BoardIdentity& board, BoardAlarmSet& set) override {
        const bool loaded = m_server.LoadBoardAlarms(board, set);
        for (const auto& alarm : set.alarms)
            if (alarm->var)
                alarm->sinks.push_back(MakeAlarmEventPtr(std::make_unique<CProbeEvent>(Arrivals(alarm->label))));
        return loaded;
    }
    bool PostInternal(InternalCommand command) override { return m_server.PostInternal(command); }

private:
    CAlarm_Server& m_server;
    // Made before the boards start; std::map keeps each where it is.
    std::map<std::string, CArrivals> m_arrivals;
};

// A board of the host, started; the settings have no "CFG", so no state
// file carries one round's alarm states into the next.
std::unique_ptr<CAlarm_Board> StartBoard(CProbeHost& host, const std::string& address) {
    auto board = std::make_unique<CAlarm_Board>(host, SettingsMap{}, "Bench : " + address + " (BENCH)");
    if (board->Start(2) != CThread::kStarted) return nullptr;
    return board;
}

// Lines per second from the START alarm's start to the LEVEL alarm's.
double BoardRate(CProbeHost& host, long lines) {
    CArrivals& start = host.Arrivals("Start");
    CArrivals& end = host.Arrivals("Level");
    start.Expect(start.Calls() + 1);
    end.Expect(end.Calls() + 1);
    auto board = StartBoard(host, kFloodBoard);
    BenchClock::time_point first;
    BenchClock::time_point last;
    if (!board || !start.Wait(10000, first) || !end.Wait(60000, last)) return 0;
    return static_cast<double>(lines) / Seconds(last - first);
}

void LogLineDelay(CProbeHost& host, CTandemSim& sim, int samples) {
    CArrivals& peak = host.Arrivals("Peak");
    auto board = StartBoard(host, kPeakBoard);
    // Pushed only once the board has linked PEAK: the first start tells.
    peak.Expect(1);
    BenchClock::time_point end;
    bool linked = false;
    for (int tries = 0; board && tries < 100 && !linked; ++tries) {
        sim.SetValue(kPeakBoard, "PEAK", "1");
        linked = peak.Wait(100, end);
    }
    if (!linked) {
        std::printf("push-to-log-line delay: the board did not link PEAK\n");
        return;
    }
    // Every value changes the condition: a start or an end, each logged.
    MeasureDelays("push-to-log-line delay", peak, samples,
                  [&](int i) { sim.SetValue(kPeakBoard, "PEAK", i % 2 == 0 ? "0" : "1"); });
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 2000;

    const std::string root = JoinPath(TempDirectory(), StringFormat("qv-board-push-perf-%llu",
                                                                    static_cast<unsigned long long>(NowMilliseconds())));
    const std::string cfg = JoinPath(root, "cfg");
    const std::string data = JoinPath(root, "data");
    for (const std::string& directory : {cfg, data, JoinPath(root, "runtime")}) MakeDirs(false, directory);
    SetEnvironment("QUORIX_RUNTIME_DIR", JoinPath(root, "runtime"));
    FileWrite_NoCache(JoinPath(data, "variables.xml"), kVariables);
    WriteQxasFile(JoinPath(cfg, "config.qxas"), Configuration(JoinPath(root, "alarm.log")));

    CAlarm_Server server;
    server.SetSettings({{"CFG", cfg}, {"DATA", data}, {"LOG", root}, {"RUN", root}});
    server.SetDirectorySettings({{"LOG", root}});
    CProbeHost host(server);
    CBenchSim bench;
    if (!server.ParseVariables() || !server.ParseEvents() || !server.LoadServerConfig() ||
        !bench.Start(Scenario(lines))) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    // Every alarm's probe exists before a board can fire it.
    for (const char* label : {"Start", "Level", "Peak"}) host.Arrivals(label);

    std::printf("flood of %ld pushed lines over loopback to one board, %d rounds\n", lines, kRounds);
    double bestBare = 0, bestBoard = 0;
    for (int round = 0; round < kRounds; ++round) {
        const double bare = BareReaderRate(bench.Port(), kFloodBoard, "LEVEL!", lines, 3);
        const double board = BoardRate(host, lines);
        bestBare = std::max(bestBare, bare);
        bestBoard = std::max(bestBoard, board);
        std::printf("  round %d: bare reader %.0f lines/s, board Update calls %.0f lines/s\n", round + 1, bare,
                    board);
    }
    std::printf("best: bare reader %.0f lines/s, board %.0f lines/s (%.0f%% of the bare reader)\n", bestBare,
                bestBoard, bestBare > 0 ? 100 * bestBoard / bestBare : 0);
    LogLineDelay(host, bench.Sim(), samples);
    DeleteTree(root);
    return 0;
}
