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
//    that follows the log; median and 99th percentile;
//  - how long a client waits for the answer to a version or link-state
//    query, asked every 50 ms from the monitor's start to its end; with
//    --device the simulator misbehaves (silent, "READY" alone, late answers,
//    refused logins, loading), no board runs, and only this is measured,
//    for --bus seconds.
// Asserts nothing: it prints its figures beside their aims, and a row of the
// table of figures that compares runs.
//
// With --query-every MS, the operator's requests run beside the load: the
// alarm-state request and a scrape of /metrics every MS ms, each timed;
// comparing the delays with a run without them shows what they cost.
//
// Usage: monitor_perftest [--boards N] [--alarms N] [--rate N] [--idle S] [--load S] [--start-limit S]
//                         [--samples FILE] [--device normal|silent|ready|late|refused|loading] [--bus S]
//                         [--query-every MS]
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
#include "bus_prober.h"
#include "operator_queries.h"
#include "platform/tcp_socket.h"
#include "process_figures.h"
#include "soak.h"
#include "state_file_watch.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSimulatorStartMs = 10000;
constexpr int kStopTimeoutMs = 30000;
// After every board runs, the monitor writes the boards' state files once
// more; the idle window starts after that.
constexpr double kSettleSeconds = 2;
// How often the boards' state files are looked at under load.
constexpr int kStateWatchMs = 200;
// How long lines that are still on their way after the load are waited for.
constexpr double kDrainSeconds = 5;
constexpr auto kPumpSlice = std::chrono::milliseconds(20);

// Aims.
constexpr double kAimStartSeconds = 5;
constexpr double kAimResidentMb = 64;
constexpr double kAimIdleCpuPercent = 2;
// Under load: the CPU and the delay at up to kModestRate changes per second,
// and the delay above it.
constexpr double kModestRate = 2000;
constexpr double kAimLoadCpuPercent = 30;
constexpr double kAimModestP99Ms = 5;
constexpr double kAimP99Ms = 10;
constexpr double kAimBusP99Ms = 20;
constexpr int kMaxBoards = 1000;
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
    double busSeconds = 10;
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
        if (option == "--device") {
            if (!DeviceBehaviourOf(argv[++i], options.shape.device)) return false;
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
        else if (option == "--bus") options.busSeconds = value;
        else if (option == "--query-every") options.queryEveryMs = static_cast<int>(value);
        else return false;
    }
    return options.shape.alarms <= 99 && options.shape.boards <= kMaxBoards;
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

// The answers to the prober's queries within a window.
struct BusFigures {
    size_t queries = 0;
    size_t unanswered = 0;
    double p50 = NAN;
    double p99 = NAN;
    double max = NAN;
};

BusFigures BusBetween(const CBusProber& prober, Clock::time_point from, Clock::time_point to) {
    BusFigures figures;
    std::vector<double> delays;
    for (const CBusProber::Sample& sample : prober.Between(from, to)) {
        ++figures.queries;
        if (!sample.answered) ++figures.unanswered;
        delays.push_back(sample.delayMs);
    }
    std::sort(delays.begin(), delays.end());
    figures.p50 = Percentile(delays, 0.5);
    figures.p99 = Percentile(delays, 0.99);
    figures.max = delays.empty() ? NAN : delays.back();
    return figures;
}

bool BusMet(const BusFigures& figures) {
    return figures.queries > 0 && figures.unanswered == 0 && figures.p99 < kAimBusP99Ms;
}

void PrintBus(const char* window, const BusFigures& figures) {
    std::printf("bus %-8s %zu queries, %zu unanswered; median %.3f ms, p99 %.3f ms, max %.3f ms"
                "   (aim: p99 under %g ms: %s)\n",
                window, figures.queries, figures.unanswered, figures.p50, figures.p99, figures.max, kAimBusP99Ms,
                Verdict(BusMet(figures)));
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "monitor_perftest: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // monitor_perftest --soak MINUTES [DROP-EVERY-SECONDS]
    if (argc >= 3 && std::string(argv[1]) == "--soak") {
        SoakOptions soak;
        soak.minutes = std::atof(argv[2]);
        soak.dropEverySeconds = argc >= 4 ? std::atof(argv[3]) : 0;
        return soak.minutes > 0 ? RunSoak(soak) : 2;
    }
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
    if (shape.device != DeviceBehaviour::Normal) shape.loadSeconds = 0;
    const std::string monitorPath = ProgramPath("QV_PROGRAM");
    const std::string simulatorPath = ProgramPath("QV_SIMULATOR");
    std::printf("monitor_perftest: %d boards x %d alarms, %g changes/s for %g s, device server %s; %u cores, "
                "load average %s\n",
                shape.boards, shape.alarms, shape.rate, shape.loadSeconds, DeviceBehaviourName(shape.device),
                std::thread::hardware_concurrency(), LoadAverage().c_str());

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
        dir.WriteFile("quorixvigilux.conf", dir.ReadFile("quorixvigilux.conf") + "METRICS=127.0.0.1:" +
                                                std::to_string(metricsPort) + "\n");
    }
    COperatorQueries queries(options.queryEveryMs, metricsPort);

    const Clock::time_point simulatorLaunch = Clock::now();
    CProgramRun simulator(simulatorPath, {"--port", "0", "--quiet", install.scenario}, dir);
    if (!simulator.WaitForStdout("\n", kSimulatorStartMs)) return Fail("the simulator did not start");
    const Clock::time_point simulatorReady = Clock::now();
    const std::string out = simulator.Stdout();
    const std::string port = SimulatorPort(out);
    if (port.empty()) return Fail("the simulator says: " + out + simulator.Stderr());

    CAlarmLogFollower follower(install.alarmLog);
    if (!follower.Start()) return Fail("cannot follow " + install.alarmLog);
    Tally tally;
    tally.expectedAlarms = static_cast<size_t>(shape.boards) * static_cast<size_t>(shape.alarms);

    // Start-up.
    const Clock::time_point monitorStart = Clock::now();
    CProgramRun monitor(monitorPath, {"-c"}, dir, {{"QUORIX_TANDEM_PORT", port}});
    if (!monitor.Started()) return Fail("the monitor did not start");
    const uint32_t pid = monitor.Pid();
    // The prober is a client of this process: it finds the monitor's
    // endpoint in the monitor's runtime directory.
    ::setenv("QUORIX_RUNTIME_DIR", dir.Join("run").c_str(), 1);
    CBusProber prober;
    prober.Start();
    if (shape.device != DeviceBehaviour::Normal) {
        const MachineTicks machineStart = [] {
            MachineTicks ticks;
            ReadMachineTicks(ticks);
            return ticks;
        }();
        PumpUntil(follower, tally, After(monitorStart, options.busSeconds));
        prober.Stop();
        MachineTicks machineEnd;
        ReadMachineTicks(machineEnd);
        ProcessMemory memory;
        ReadProcessMemory(pid, memory);
        monitor.Signal(ProcessSignal::Terminate);
        const bool stopped = monitor.WaitEnd(kStopTimeoutMs);
        simulator.Signal(ProcessSignal::Terminate);
        simulator.WaitEnd(kStopTimeoutMs);
        follower.Stop();
        std::printf("device:     the device server is %s; %zu alarm lines; %d threads; the machine was %.0f %% busy\n",
                    DeviceBehaviourName(shape.device), tally.lines, memory.threads,
                    BusyPercent(machineStart, machineEnd));
        PrintBus("queries:", BusBetween(prober, monitorStart, Clock::now()));
        std::printf("stop:       %s (exit code %d)\n", stopped ? "ended" : "DID NOT END", monitor.ExitCode());
        return 0;
    }
    Pump(follower, tally, After(monitorStart, options.startLimitSeconds),
         [&] { return tally.AllRunning() || monitor.Ended(); });
    if (!tally.AllRunning()) {
        prober.Stop();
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
    const Clock::time_point idleEnd = Clock::now();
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
    CStateFileWatch stateFiles(install.cfgDir, kStateWatchMs);
    stateFiles.Start();
    PumpUntil(follower, tally, After(loadStart, shape.loadSeconds - 0.3));
    const CStateFileWatch::Figures written = stateFiles.Stop();
    queries.Stop();
    const Clock::time_point loadEnd = Clock::now();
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
    prober.Stop();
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

    const double delayAim = shape.rate <= kModestRate ? kAimModestP99Ms : kAimP99Ms;
    const BusFigures busStart = BusBetween(prober, monitorStart, tally.allRunning);
    const BusFigures busIdle = BusBetween(prober, idle.start, idleEnd);
    const BusFigures busLoad = BusBetween(prober, loaded.start, loadEnd);
    const BusFigures busAll = BusBetween(prober, monitorStart, stopAsked);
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
                "%.1f %%; the machine was %.0f %% busy)",
                loadedCpu, loadedSeconds, shape.rate, simulatorCpu, benchCpu, loadedMachine);
    if (shape.rate <= kModestRate)
        std::printf("   (aim: under %g %%: %s)", kAimLoadCpuPercent, Verdict(loadedCpu < kAimLoadCpuPercent));
    std::printf("\n");
    std::printf("delay:      %zu of %zu changes logged; median %.3f ms, p90 %.3f ms, p99 %.3f ms, p99.9 %.3f ms, "
                "max %.3f ms   (aim: p99 under %g ms: %s)\n",
                delays.size(), expectedChanges, p50, Percentile(delays, 0.9), p99, Percentile(delays, 0.999),
                delays.empty() ? NAN : delays.back(), delayAim,
                Verdict(delays.size() >= expectedChanges && p99 < delayAim));
    std::printf("state files: %zu writes of %zu boards' files under load (%.0f per second); the longest a file went "
                "unwritten: %.1f s (looked at every %d ms)\n",
                written.writes, written.files, written.seconds > 0 ? written.writes / written.seconds : 0.0,
                written.longestGap, kStateWatchMs);
    PrintBus("start-up:", busStart);
    PrintBus("idle:", busIdle);
    PrintBus("load:", busLoad);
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
    std::printf("\n| boards × alarms, changes/s | all running | RSS | threads | idle CPU | CPU under load | change→log p99 "
                "| bus p99 | machine busy (idle, load) |\n|---|---|---|---|---|---|---|---|---|\n");
    std::printf("| %d × %d, %g/s | %.2f s | %.0f MB | %d | %.1f %% | %.0f %% | %.2f ms | %.2f ms | %.0f %%, %.0f %% |\n",
                shape.boards, shape.alarms, shape.rate, startSeconds, residentMb, atEnd.threads, idleCpu, loadedCpu,
                p99, busAll.p99, idleMachine, loadedMachine);
    return 0;
}
