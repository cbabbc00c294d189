/*
 * Runs a long soak of the monitor against the simulator and reports what drifted. After writing a
 * bench install, it starts the simulator, follows the alarm log, starts the monitor and waits
 * until every alarm has logged its start value. Then, for the given minutes, it keeps bus clients
 * busy while it stops the simulator every drop interval, leaves it away and restarts it on the
 * same port. Changes logged inside each life's window are counted against the number the rate
 * predicts. The growth of memory, threads and descriptors, the duplicates, the state files and the
 * monitor's exit are printed at the end.
 */
#include "soak.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <tinyxml2.h>

#include "alarm_log_follower.h"
#include "bench_install.h"
#include "platform/local_socket.h"
#include "process_figures.h"
#include "support/program_run.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// kStartMs bounds the wait for the simulator's first stdout line, and kStopMs bounds each wait for
// a process to end.
constexpr int kStartMs = 10000;
constexpr int kStopMs = 30000;
// The most time the monitor gets for every alarm to log its start value.
constexpr double kStartLimitSeconds = 60;
// A device server that went away stays away this long.
constexpr double kAwaySeconds = 5;
// After the device server comes back, the boards log in and link again;
// changes are counted only once that has surely happened, and up to this
// long before the next drop.
constexpr double kRelinkSeconds = 15;
constexpr double kBeforeDropSeconds = 1;
// The simulator's changes start this long after its own start, when the
// boards have (nearly always) linked their variables.
constexpr double kLoadFromSeconds = 10;
// The pause between two short-lived bus clients.
constexpr int kClientPauseMs = 100;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A negative seconds value moves back in time, as the window end uses.
Clock::time_point After(Clock::time_point t, double seconds) {
    return t + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Windows are steady-clock microseconds, and Between compares them to the logged stamps as plain
// numbers, so the stamps count only when they use this clock and unit.
long long Microseconds(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// Entries under fd other than "." and ".." are the open descriptors. A directory that cannot be
// opened gives -1.
int OpenDescriptors(uint32_t pid) {
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
}

struct Figures {
    ProcessMemory memory;
    int descriptors = 0;
};

// A process that has gone leaves the memory figures at zero and the descriptor count at -1.
Figures Measure(uint32_t pid) {
    Figures figures;
    ReadProcessMemory(pid, figures.memory);
    figures.descriptors = OpenDescriptors(pid);
    return figures;
}

// Bus clients that connect, ask for the version and leave, one after the
// other, beside one that stays connected all along.
class CBusClients {
public:
    explicit CBusClients(std::string endpoint) : m_endpoint(std::move(endpoint)) {}
    ~CBusClients() { Stop(); }
    void Start() {
        m_resident.Connect(m_endpoint);
        m_thread = std::thread([this] { Run(); });
    }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    long answered() const { return m_answered; }
    long failed() const { return m_failed; }

private:
    // Sends a four-byte length record giving 2, low byte first, and then the two request bytes. It
    // reads up to 256 records, each within 2000 ms, and takes as the reply the first record that
    // starts with the request's two bytes.
    bool AskVersion() {
        CLocalSocket socket;
        if (!socket.Connect(m_endpoint)) return false;
        const unsigned char length[4] = {2, 0, 0, 0};
        const unsigned char request[2] = {0x5A, 0x12};
        int error = 0;
        if (socket.Send(length, sizeof length, 2000, error) != LocalResult::Ok ||
            socket.Send(request, sizeof request, 2000, error) != LocalResult::Ok)
            return false;
        unsigned char reply[64];
        size_t received = 0;
        // The length record, then the reply (notifications may come first).
        for (int records = 0; records < 256; ++records) {
            if (socket.Receive(reply, sizeof reply, received, nullptr, 2000, error) != LocalResult::Ok) return false;
            if (received >= 2 && reply[0] == 0x5A && reply[1] == 0x12) return true;
        }
        return false;
    }
    void Run() {
        while (!m_stop) {
            // The counters are atomic because the main thread reads them while this loop runs.
            ++(AskVersion() ? m_answered : m_failed);
            std::this_thread::sleep_for(std::chrono::milliseconds(kClientPauseMs));
        }
    }

    const std::string m_endpoint;
    CLocalSocket m_resident;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_answered{0};
    std::atomic<long> m_failed{0};
};

// The stamped changes seen in the alarm log (each the time of its write).
struct Changes {
    std::vector<long long> stamps;
    size_t lines = 0;
    size_t duplicates = 0;
    std::unordered_set<long long> seen;
    size_t startLines = 0;

    // Takes the number after `" = ` as an absolute value, so `... " = -52000` gives 52000. Values
    // 0 and 1 are start lines. A repeated stamp is counted as a duplicate and still kept, so
    // Between counts it again.
    void Add(const std::string& text) {
        ++lines;
        const size_t at = text.find("\" = ");
        if (at == std::string::npos) return;
        const long long value = std::llabs(std::atoll(text.c_str() + at + 4));
        if (value <= 1) {
            ++startLines;  // the first values of a simulator's life
            return;
        }
        if (!seen.insert(value).second) ++duplicates;
        stamps.push_back(value);
    }
    // Counts the stamps in the half-open range [from, to) by scanning all of them.
    size_t Between(long long from, long long to) const {
        return static_cast<size_t>(std::count_if(stamps.begin(), stamps.end(),
                                                 [&](long long s) { return s >= from && s < to; }));
    }
};

// Every board's state file parses and holds one state per alarm.
size_t WholeStateFiles(const std::string& cfg, const BenchShape& shape, size_t& files) {
    // Returns the number of whole files and sets files to the number of board directories seen.
    size_t whole = 0;
    files = 0;
    DIR* dir = opendir(cfg.c_str());
    if (!dir) return 0;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Only entries whose names begin with "SN" are board directories.
        if (name.rfind("SN", 0) != 0) continue;
        ++files;
        tinyxml2::XMLDocument document;
        // A file that is missing or does not parse counts in files but not as whole.
        if (document.LoadFile((cfg + "/" + name + "/alarms.xml").c_str()) != tinyxml2::XML_SUCCESS) continue;
        const tinyxml2::XMLElement* root = document.RootElement();
        int alarms = 0;
        for (const tinyxml2::XMLElement* e = root ? root->FirstChildElement() : nullptr; e; e = e->NextSiblingElement())
            ++alarms;
        // Counts a file as whole when its root has at least shape.alarms child elements, whatever
        // their kind.
        whole += alarms >= shape.alarms;
    }
    closedir(dir);
    return whole;
}

void Print(const char* when, const Figures& f) {
    std::printf("%-6s VmRSS %.1f MB, %d threads, %d open descriptors\n", when,
                static_cast<double>(f.memory.rssKb) / 1024.0, f.memory.threads, f.descriptors);
}

}  // namespace

int RunSoak(const SoakOptions& options) {
    const double totalSeconds = options.minutes * 60;
    // The default drop interval is a third of the soak, at most 180 s: 3 minutes gives 60 s, and
    // 10 minutes gives 180 s.
    const double dropEvery =
        options.dropEverySeconds > 0 ? options.dropEverySeconds : std::min(180.0, options.minutes * 20);
    BenchShape shape;
    shape.rate = options.rate;
    shape.loadFrom = kLoadFromSeconds;
    // The simulator's load runs past the soak, the start-up limit and a further 60 s, so it cannot
    // end early.
    shape.loadSeconds = totalSeconds + kStartLimitSeconds + 60;
    const std::string monitorPath = ProgramPath("QV_PROGRAM");
    const std::string simulatorPath = ProgramPath("QV_SIMULATOR");
    std::printf("monitor_perftest --soak: %g min, %d boards x %d alarms, %g changes/s, the device server away for "
                "%g s every %g s, bus clients every %d ms\n",
                options.minutes, shape.boards, shape.alarms, shape.rate, kAwaySeconds, dropEvery, kClientPauseMs);

    CTempDir dir("qv-soak");
    BenchInstall install;
    std::string error;
    if (!WriteInstall(dir, shape, monitorPath, install, error)) {
        std::fprintf(stderr, "monitor_perftest: %s\n", error.c_str());
        return 1;
    }
    // Starts as "0". After the first start it holds the port the simulator named, so each restart
    // asks for the port the monitor was given.
    std::string port = "0";
    auto startSimulator = [&]() -> std::unique_ptr<CProgramRun> {
        auto simulator = std::make_unique<CProgramRun>(
            simulatorPath, std::vector<std::string>{"--port", port, "--quiet", install.scenario}, dir);
        if (!simulator->WaitForStdout("\n", kStartMs)) return nullptr;
        const std::string named = SimulatorPort(simulator->Stdout());
        if (named.empty()) return nullptr;
        port = named;
        return simulator;
    };
    std::unique_ptr<CProgramRun> simulator = startSimulator();
    if (!simulator) {
        std::fprintf(stderr, "monitor_perftest: the simulator did not start\n");
        return 1;
    }
    CAlarmLogFollower follower(install.alarmLog);
    if (!follower.Start()) return 1;
    Changes changes;
    // The do-while drains the follower at least once, even when the deadline has already passed.
    auto pump = [&](Clock::time_point until) {
        do {
            for (const AlarmLogLine& line : follower.Take()) changes.Add(line.text);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (Clock::now() < until);
    };

    const Clock::time_point monitorStart = Clock::now();
    CProgramRun monitor(monitorPath, {"-c"}, dir, {{"QUORIX_TANDEM_PORT", port}});
    const uint32_t pid = monitor.Pid();
    const size_t alarms = static_cast<size_t>(shape.boards) * static_cast<size_t>(shape.alarms);
    // Waits until every alarm's start line has arrived, the start-up limit is reached, or the
    // monitor ends.
    while (changes.startLines < alarms && Seconds(Clock::now() - monitorStart) < kStartLimitSeconds && !monitor.Ended())
        pump(After(Clock::now(), 0.2));
    if (monitor.Ended()) {
        std::fprintf(stderr, "monitor_perftest: the monitor ended:\n%s", monitor.Stderr().c_str());
        return 1;
    }
    std::printf("start-up: %zu of %zu alarms started within %.1f s\n", changes.startLines, alarms,
                Seconds(Clock::now() - monitorStart));
    // Lets the boards link before taking the baseline figures.
    pump(After(Clock::now(), kRelinkSeconds));
    const Figures atStart = Measure(pid);
    Print("start:", atStart);

    CBusClients clients(dir.Join("run/quorix/quorixvigilux/socket"));
    clients.Start();
    const Clock::time_point soakStart = Clock::now();
    const Clock::time_point soakEnd = After(soakStart, totalSeconds);
    Clock::time_point lifeStart = soakStart;
    size_t expected = 0;
    size_t drops = 0;
    std::vector<std::pair<long long, long long>> windows;
    // The memory before each drop: a rise that levels off is a working set
    // filling up, one that keeps on is a leak.
    std::string memoryTrail;
    while (Clock::now() < soakEnd) {
        // The drop falls one interval after this life began, and the last life is cut at the end
        // of the soak.
        const Clock::time_point drop = std::min(After(lifeStart, dropEvery), soakEnd);
        pump(drop);
        // The window in which every change must reach the log.
        const Clock::time_point from = After(lifeStart, drops == 0 ? 0 : kRelinkSeconds);
        const Clock::time_point to = After(drop, -kBeforeDropSeconds);
        if (to > from) {
            windows.emplace_back(Microseconds(from), Microseconds(to));
            expected += static_cast<size_t>(std::floor(shape.rate * Seconds(to - from)));
        }
        // The last life ends at the soak's end with no drop.
        if (Clock::now() >= soakEnd) break;
        char megabytes[32];
        // The memory just before the drop joins the trail that is printed at the end.
        std::snprintf(megabytes, sizeof megabytes, " %.1f", static_cast<double>(Measure(pid).memory.rssKb) / 1024.0);
        memoryTrail += megabytes;
        simulator->Signal(ProcessSignal::Terminate);
        simulator->WaitEnd(kStopMs);
        // The log keeps being drained while the simulator is away.
        pump(After(Clock::now(), kAwaySeconds));
        simulator = startSimulator();
        if (!simulator) {
            std::fprintf(stderr, "monitor_perftest: the simulator did not come back on port %s\n", port.c_str());
            return 1;
        }
        ++drops;
        // The new life, and the start of its window, begin after the restart.
        lifeStart = Clock::now();
    }
    clients.Stop();
    // Gives the last logged changes 2 s to arrive before the final figures are taken.
    pump(After(Clock::now(), 2));
    const Figures atEnd = Measure(pid);
    Print("end:", atEnd);

    // The monitor is stopped while the simulator still runs, and the simulator only after it.
    monitor.Signal(ProcessSignal::Terminate);
    const bool stopped = monitor.WaitEnd(kStopMs);
    simulator->Signal(ProcessSignal::Terminate);
    simulator->WaitEnd(kStopMs);
    pump(After(Clock::now(), 0.5));
    follower.Stop();

    size_t logged = 0;
    for (const auto& [from, to] : windows) logged += changes.Between(from, to);
    const std::string err = monitor.Stderr();
    // Either phrase in the monitor's stderr counts as the monitor telling of lines it could not
    // write.
    const bool monitorLost = err.find("could not be written") != std::string::npos ||
                             err.find("cannot be written") != std::string::npos;
    size_t stateFiles = 0;
    const size_t whole = WholeStateFiles(dir.Join("monitor/cfg"), shape, stateFiles);

    std::printf("growth: VmRSS %+.1f MB, threads %+d, descriptors %+d over %.1f min\n",
                static_cast<double>(atEnd.memory.rssKb - atStart.memory.rssKb) / 1024.0,
                atEnd.memory.threads - atStart.memory.threads, atEnd.descriptors - atStart.descriptors,
                Seconds(Clock::now() - soakStart) / 60);
    std::printf("memory: VmRSS in MB before each drop:%s\n", memoryTrail.c_str());
    std::printf("device server: %zu drops; bus clients: %ld answered, %ld failed\n", drops, clients.answered(),
                clients.failed());
    std::printf("lines:  %zu changes logged while the link was up, of %zu the simulator made then (%+lld); %zu "
                "duplicates; %zu alarm log lines in all; the monitor %s of lines it could not write\n",
                logged, expected, static_cast<long long>(logged) - static_cast<long long>(expected),
                changes.duplicates, changes.lines, monitorLost ? "TELLS" : "tells nothing");
    std::printf("state:  %zu of %zu board state files whole; the monitor %s (exit code %d)\n", whole, stateFiles,
                stopped ? "ended" : "DID NOT END", monitor.ExitCode());
    // The figures are printed and not judged, so the return value is 0 whatever they show.
    return 0;
}
