// Benchmark of the whole monitor: the built QuorixVigilux, run in the
// console with an installation of its own, against the built
// QuorixTandemSim serving many boards (100 boards of 20 linked alarms by
// default). Prints:
//  - the time from the monitor's start until every board runs, that is until
//    the start line of every alarm (each variable is alarmed at first) is in
//    the alarm log;
//  - the monitor's resident memory (VmRSS, VmHWM);
//  - its CPU use while idle (no value changes) and while the simulator
//    changes values at a steady rate (2000 per second by default);
//  - the delay from the simulator writing a change (its value is the time of
//    the write) to the change's line in the alarm log, as read by a thread
//    that follows the log; median and 99th percentile.
// Asserts nothing: it prints its figures beside their aims.
//
// With --query-every MS, the operator's requests run beside the load: the
// alarm-state request and a scrape of /metrics every MS ms, each timed;
// comparing the delays with a run without them shows what they cost.
//
// Usage: monitor_perftest [--boards N] [--alarms N] [--rate N] [--idle S] [--load S] [--start-limit S]
//                         [--query-every MS] [--samples FILE]
// --samples writes one line per logged change: the time of its write (µs of
// the steady clock) and its delay (ms), for a closer look at the delays.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "alarm_log_follower.h"
#include "bench_install.h"
#include "operator_queries.h"
#include "platform/tcp_socket.h"
#include "process_figures.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kListening = "QuorixTandemSim listening on 127.0.0.1:";
constexpr int kSimulatorStartMs = 10000;
constexpr int kStopTimeoutMs = 30000;
// After every board runs, the monitor writes the boards' state files once
// more; the idle window starts after that.
constexpr double kSettleSeconds = 2;
// How long lines that are still on their way after the load are waited for.
constexpr double kDrainSeconds = 5;
constexpr auto kPumpSlice = std::chrono::milliseconds(20);

// Aims.
constexpr double kAimStartSeconds = 5;
constexpr double kAimResidentMb = 100;
constexpr double kAimIdleCpuPercent = 2;
constexpr double kAimP99Ms = 10;
// The operator's requests: the answer for 100 boards of 20 alarms, and for
// 1000 of them; a scrape of 1000 boards.
constexpr double kAimStatesSmallMs = 5;
constexpr double kAimStatesLargeMs = 50;
constexpr double kAimScrapeMs = 50;
constexpr int kLargeBoards = 500;

struct Options {
    BenchShape shape;
    double idleSeconds = 10;
    double startLimitSeconds = 15;
    int queryEveryMs = 0;
    std::string samplesPath;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return false;
        if (option == "--samples") {
            options.samplesPath = argv[++i];
            continue;
        }
        const double value = std::atof(argv[++i]);
        if (value <= 0) return false;
        if (option == "--boards") options.shape.boards = static_cast<int>(value);
        else if (option == "--alarms") options.shape.alarms = static_cast<int>(value);
        else if (option == "--rate") options.shape.rate = value;
        else if (option == "--idle") options.idleSeconds = value;
        else if (option == "--load") options.shape.loadSeconds = value;
        else if (option == "--start-limit") options.startLimitSeconds = value;
        else if (option == "--query-every") options.queryEveryMs = static_cast<int>(value);
        else return false;
    }
    return options.shape.alarms <= 99 && options.shape.boards <= 999;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

Clock::time_point After(Clock::time_point t, double seconds) {
    return t + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

long long Microseconds(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

// A line of the alarm log: "... Alarm: LABEL at SITE Variable: "NAME" = VALUE ..."
// or the same with "End of alarm: ".
struct AlarmLine {
    bool start = false;
    std::string label;
    long long value = 0;
};

bool ParseAlarmLine(const std::string& text, AlarmLine& line) {
    static const std::string kEnd = "End of alarm: ";
    static const std::string kStart = "Alarm: ";
    size_t at = text.find(kEnd);
    line.start = at == std::string::npos;
    at = line.start ? text.find(kStart) : at;
    if (at == std::string::npos) return false;
    at += line.start ? kStart.size() : kEnd.size();
    const size_t labelEnd = text.find(" at ", at);
    const size_t valueAt = text.find("\" = ", at);
    if (labelEnd == std::string::npos || valueAt == std::string::npos) return false;
    line.label = text.substr(at, labelEnd - at);
    line.value = std::atoll(text.c_str() + valueAt + 4);
    return true;
}

// What the lines of the alarm log tell, as they come.
struct Tally {
    size_t expectedAlarms = 0;
    std::unordered_set<std::string> started;  // alarms whose first start line came
    Clock::time_point firstBoardRunning{};
    Clock::time_point allRunning{};
    size_t lines = 0;
    size_t unparsed = 0;
    std::vector<double> delaysMs;  // of the stamped changes
    std::vector<long long> stamps; // their times of writing, µs

    void Add(const AlarmLogLine& read) {
        ++lines;
        AlarmLine line;
        if (!ParseAlarmLine(read.text, line)) {
            ++unparsed;
            return;
        }
        // The first values (-1) are no time stamps.
        if (std::llabs(line.value) > 1) {
            stamps.push_back(std::llabs(line.value));
            delaysMs.push_back(static_cast<double>(Microseconds(read.readAt) - std::llabs(line.value)) / 1000.0);
            return;
        }
        if (!line.start || !started.insert(line.label).second) return;
        if (started.size() == 1) firstBoardRunning = read.readAt;
        if (started.size() == expectedAlarms) allRunning = read.readAt;
    }
    bool AllRunning() const { return started.size() == expectedAlarms; }
};

// Takes the log's new lines until the time, or until done() holds.
template <typename Done>
void Pump(CAlarmLogFollower& follower, Tally& tally, Clock::time_point until, Done done) {
    for (;;) {
        for (const AlarmLogLine& line : follower.Take()) tally.Add(line);
        if (done() || Clock::now() >= until) return;
        std::this_thread::sleep_for(kPumpSlice);
    }
}

void PumpUntil(CAlarmLogFollower& follower, Tally& tally, Clock::time_point until) {
    Pump(follower, tally, until, [] { return false; });
}

// CPU use of the processes over a window, in % of one core.
struct CpuWindow {
    std::vector<uint32_t> pids;
    std::vector<double> startCpu;
    Clock::time_point start;
    MachineTicks machineStart;

    explicit CpuWindow(std::vector<uint32_t> which) : pids(std::move(which)) {
        start = Clock::now();
        ReadMachineTicks(machineStart);
        for (uint32_t pid : pids) {
            double seconds = 0;
            ReadProcessCpuSeconds(pid, seconds);
            startCpu.push_back(seconds);
        }
    }
    double Percent(size_t i) const {
        double seconds = 0;
        ReadProcessCpuSeconds(pids[i], seconds);
        return 100.0 * (seconds - startCpu[i]) / Seconds(Clock::now() - start);
    }
    double Elapsed() const { return Seconds(Clock::now() - start); }
    // How busy all cores were, whoever used them.
    double MachinePercent() const {
        MachineTicks now;
        ReadMachineTicks(now);
        return BusyPercent(machineStart, now);
    }
};

double Percentile(std::vector<double> sorted, double p) {
    if (sorted.empty()) return NAN;
    const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1];
}

double Mb(long kb) {
    return static_cast<double>(kb) / 1024.0;
}

void WriteSamples(const std::string& path, const Tally& tally) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return;
    for (size_t i = 0; i < tally.stamps.size(); ++i) std::fprintf(file, "%lld %.3f\n", tally.stamps[i], tally.delaysMs[i]);
    std::fclose(file);
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "monitor_perftest: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "Usage: monitor_perftest [--boards N] [--alarms N] [--rate N] [--idle S] [--load S] "
                     "[--start-limit S] [--query-every MS] [--samples FILE]\n");
        return 2;
    }
    BenchShape& shape = options.shape;
    // The load starts when the start-up and the idle window have had their time.
    shape.loadFrom = options.startLimitSeconds + kSettleSeconds + options.idleSeconds;
    const std::string monitorPath = ProgramPath("QV_PROGRAM");
    const std::string simulatorPath = ProgramPath("QV_SIMULATOR");
    std::printf("monitor_perftest: %d boards x %d alarms, %g changes/s for %g s; %u cores, load average %s\n",
                shape.boards, shape.alarms, shape.rate, shape.loadSeconds, std::thread::hardware_concurrency(),
                LoadAverage().c_str());

    CTempDir dir("qv-bench");
    BenchInstall install;
    std::string error;
    if (!WriteInstall(dir, shape, monitorPath, install, error)) return Fail(error);
    uint16_t metricsPort = 0;
    if (options.queryEveryMs > 0) {
        CTcpListener probe;
        if (!probe.Listen("127.0.0.1", 0)) return Fail("no free port for the metrics");
        metricsPort = probe.Port();
        probe.Close();
        // The benchmark's own client finds the monitor where the monitor runs.
        setenv("QUORIX_RUNTIME_DIR", dir.Join("run").c_str(), 1);
        dir.WriteFile("quorixvigilux.conf", dir.ReadFile("quorixvigilux.conf") + "METRICS=127.0.0.1:" +
                                                std::to_string(metricsPort) + "\n");
    }
    COperatorQueries queries(options.queryEveryMs, metricsPort);

    const Clock::time_point simulatorLaunch = Clock::now();
    CProgramRun simulator(std::getenv("QV_BENCH_RT") ? "/usr/bin/chrt" : simulatorPath, std::getenv("QV_BENCH_RT") ? std::vector<std::string>{"-f", "1", simulatorPath, "--port", "0", "--quiet", install.scenario} : std::vector<std::string>{"--port", "0", "--quiet", install.scenario}, dir);  // EXPERIMENT
    if (!simulator.WaitForStdout("\n", kSimulatorStartMs)) return Fail("the simulator did not start");
    const Clock::time_point simulatorReady = Clock::now();
    const std::string out = simulator.Stdout();
    const size_t portAt = out.find(kListening);
    if (portAt == std::string::npos) return Fail("the simulator says: " + out + simulator.Stderr());
    const std::string port = std::to_string(std::atoi(out.c_str() + portAt + std::string(kListening).size()));

    CAlarmLogFollower follower(install.alarmLog);
    if (!follower.Start()) return Fail("cannot follow " + install.alarmLog);
    Tally tally;
    tally.expectedAlarms = static_cast<size_t>(shape.boards) * static_cast<size_t>(shape.alarms);

    // Start-up.
    const Clock::time_point monitorStart = Clock::now();
    CProgramRun monitor(monitorPath, {"-c"}, dir, {{"QUORIX_TANDEM_PORT", port}});
    if (!monitor.Started()) return Fail("the monitor did not start");
    const uint32_t pid = monitor.Pid();
    Pump(follower, tally, After(monitorStart, options.startLimitSeconds),
         [&] { return tally.AllRunning() || monitor.Ended(); });
    if (!tally.AllRunning()) {
        return Fail("after " + std::to_string(options.startLimitSeconds) + " s only " +
                    std::to_string(tally.started.size()) + " alarms run; monitor says:\n" + monitor.Stderr());
    }
    const double startSeconds = Seconds(tally.allRunning - monitorStart);
    const double firstSeconds = Seconds(tally.firstBoardRunning - monitorStart);
    ProcessMemory afterStart;
    ReadProcessMemory(pid, afterStart);

    // Idle: no changes until the load starts.
    const Clock::time_point loadStart = After(simulatorLaunch, shape.loadFrom);
    PumpUntil(follower, tally, After(Clock::now(), kSettleSeconds));
    const size_t linesBeforeIdle = tally.lines;
    CpuWindow idle({pid});
    PumpUntil(follower, tally, After(loadStart, -0.3));
    const double idleCpu = idle.Percent(0);
    const double idleSeconds = idle.Elapsed();
    const double idleMachine = idle.MachinePercent();
    const size_t idleLines = tally.lines - linesBeforeIdle;
    ProcessMemory afterIdle;
    ReadProcessMemory(pid, afterIdle);

    // Load: the simulator's clock started between its launch and its port line.
    PumpUntil(follower, tally, After(simulatorReady, shape.loadFrom + 1));
    CpuWindow loaded({pid, simulator.Pid(), 0});
    if (options.queryEveryMs > 0) queries.Start();
    PumpUntil(follower, tally, After(loadStart, shape.loadSeconds - 0.3));
    queries.Stop();
    const double loadedCpu = loaded.Percent(0);
    const double simulatorCpu = loaded.Percent(1);
    const double benchCpu = loaded.Percent(2);
    const double loadedSeconds = loaded.Elapsed();
    const double loadedMachine = loaded.MachinePercent();
    ProcessMemory afterLoad;
    ReadProcessMemory(pid, afterLoad);
    const size_t expectedChanges = static_cast<size_t>(std::ceil(shape.rate * shape.loadSeconds));
    Pump(follower, tally, After(loadStart, shape.loadSeconds + kDrainSeconds),
         [&] { return tally.delaysMs.size() >= expectedChanges; });
    ProcessMemory atEnd;
    ReadProcessMemory(pid, atEnd);

    // Stop.
    const Clock::time_point stopAsked = Clock::now();
    monitor.Signal(ProcessSignal::Terminate);
    const bool stopped = monitor.WaitEnd(kStopTimeoutMs);
    const double stopSeconds = Seconds(Clock::now() - stopAsked);
    simulator.Signal(ProcessSignal::Terminate);
    simulator.WaitEnd(kStopTimeoutMs);
    follower.Stop();

    if (!options.samplesPath.empty()) WriteSamples(options.samplesPath, tally);
    std::vector<double> delays = tally.delaysMs;
    std::sort(delays.begin(), delays.end());
    const double p50 = Percentile(delays, 0.5);
    const double p99 = Percentile(delays, 0.99);
    const double residentMb = Mb(std::max({afterStart.rssKb, afterIdle.rssKb, afterLoad.rssKb, atEnd.rssKb}));

    std::printf("start-up:   first board running after %.2f s, all boards running after %.2f s"
                "   (aim: within %g s: %s)\n",
                firstSeconds, startSeconds, kAimStartSeconds, Verdict(startSeconds < kAimStartSeconds));
    std::printf("memory:     VmRSS %.1f MB after start-up, %.1f MB idle, %.1f MB loaded; VmHWM %.1f MB; %d threads"
                "   (aim: under %g MB: %s)\n",
                Mb(afterStart.rssKb), Mb(afterIdle.rssKb), Mb(afterLoad.rssKb), Mb(atEnd.hwmKb), atEnd.threads,
                kAimResidentMb, Verdict(residentMb < kAimResidentMb && Mb(atEnd.hwmKb) < kAimResidentMb));
    std::printf("idle CPU:   %.2f %% of one core over %.1f s (%zu alarm lines meanwhile; the machine was %.0f %% busy)"
                "   (aim: under %g %%: %s)\n",
                idleCpu, idleSeconds, idleLines, idleMachine, kAimIdleCpuPercent, Verdict(idleCpu < kAimIdleCpuPercent));
    std::printf("load CPU:   %.1f %% of one core over %.1f s at %g changes/s (simulator %.1f %%, this benchmark "
                "%.1f %%; the machine was %.0f %% busy)\n",
                loadedCpu, loadedSeconds, shape.rate, simulatorCpu, benchCpu, loadedMachine);
    std::printf("delay:      %zu of %zu changes logged; median %.3f ms, p90 %.3f ms, p99 %.3f ms, p99.9 %.3f ms, "
                "max %.3f ms   (aim: p99 under %g ms: %s)\n",
                delays.size(), expectedChanges, p50, Percentile(delays, 0.9), p99, Percentile(delays, 0.999),
                delays.empty() ? NAN : delays.back(), kAimP99Ms,
                Verdict(delays.size() >= expectedChanges && p99 < kAimP99Ms));
    if (options.queryEveryMs > 0) {
        COperatorQueries::Figures figures = queries.Take();
        std::sort(figures.statesMs.begin(), figures.statesMs.end());
        std::sort(figures.scrapeMs.begin(), figures.scrapeMs.end());
        const double statesAim = shape.boards >= kLargeBoards ? kAimStatesLargeMs : kAimStatesSmallMs;
        const double statesP99 = Percentile(figures.statesMs, 0.99);
        const double scrapeP99 = Percentile(figures.scrapeMs, 0.99);
        std::printf("states:     %zu alarm-state answers of %zu alarms every %d ms under load; median %.3f ms, "
                    "p99 %.3f ms, max %.3f ms   (aim: under %g ms: %s)\n",
                    figures.statesMs.size(), figures.alarms, options.queryEveryMs, Percentile(figures.statesMs, 0.5),
                    statesP99, figures.statesMs.empty() ? NAN : figures.statesMs.back(), statesAim,
                    Verdict(!figures.statesMs.empty() && statesP99 < statesAim));
        std::printf("scrapes:    %zu scrapes of /metrics (%zu bytes); median %.3f ms, p99 %.3f ms, max %.3f ms"
                    "   (aim: under %g ms: %s); %zu requests failed\n",
                    figures.scrapeMs.size(), figures.scrapeBytes, Percentile(figures.scrapeMs, 0.5), scrapeP99,
                    figures.scrapeMs.empty() ? NAN : figures.scrapeMs.back(), kAimScrapeMs,
                    Verdict(!figures.scrapeMs.empty() && scrapeP99 < kAimScrapeMs), figures.failures);
        std::printf("            (the delay line above is with these requests; compare it with a run without "
                    "--query-every: aim p99 at most 1 ms higher)\n");
    }
    std::printf("stop:       %s after %.2f s (exit code %d); %zu alarm log lines, %zu not understood\n",
                stopped ? "ended" : "DID NOT END", stopSeconds, monitor.ExitCode(), tally.lines, tally.unparsed);
    return 0;
}
