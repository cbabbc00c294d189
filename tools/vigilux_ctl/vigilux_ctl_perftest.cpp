// Bus benchmark: the round trip of a version query (command 18) from the
// client library to its answer, through the pipe server, the queue and the
// handling thread of the stand-in monitor; then how many idle clients the
// server holds and what each costs. Prints figures, asserts nothing.
//
//   vigilux_ctl_perftest [round trips] [idle clients]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "monitor_client.h"
#include "platform/system_dirs.h"
#include "stand_in_monitor.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/self/status in kB ("VmRSS", "VmSize", "Threads").
long StatusField(const std::string& name) {
    // Reads whitespace-separated tokens; after a key that does not match, the rest of its line is
    // skipped, up to 4096 characters.
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == name + ":") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    // Returns -1 when the field is missing or the file cannot be read.
    return -1;
}

bool WaitFor(CStandInMonitor& monitor, int connections) {
    auto deadline = Clock::now() + std::chrono::seconds(60);
    // Polls every 5 ms for an exact connection count and gives up after 60 s.
    while (monitor.ConnectionCount() != connections) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // std::atoi gives 0 for text that is not a number.
    const int roundTrips = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int idleClients = argc > 2 ? std::atoi(argv[2]) : 500;
    CTempDir runtime("qv-bus-perf");
    SetEnvironment("QUORIX_RUNTIME_DIR", runtime.Path());

    CStandInMonitor monitor(true);
    if (!monitor.Open()) {
        std::fprintf(stderr, "cannot start the stand-in monitor\n");
        return 1;
    }
    CMonitorClient client;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (client.Connect() != CMonitorClient::Result::Ok) {
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "cannot connect\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(roundTrips));
    // 100 extra queries run first and are left out of micros, so exactly roundTrips samples
    // remain.
    for (int i = 0; i < roundTrips + 100; ++i) {
        uint32_t version = 0;
        auto start = Clock::now();
        if (client.QueryVersion(version, 5000) != CMonitorClient::Result::Ok) {
            std::fprintf(stderr, "query %d failed\n", i);
            return 1;
        }
        // The first hundred warm the caches up.
        if (i >= 100) {
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }
    std::sort(micros.begin(), micros.end());
    // Nearest rank without interpolation: the index is fraction times (n-1), truncated. With 5000
    // samples the median is element 2499 and p99 is element 4949.
    auto at = [&](double fraction) { return micros[static_cast<size_t>(fraction * (micros.size() - 1))]; };
    std::printf("version query round trip over %d queries: median %.1f us, p99 %.1f us, max %.1f us\n", roundTrips,
                at(0.5), at(0.99), micros.back());

    const long rssBefore = StatusField("VmRSS");
    const long sizeBefore = StatusField("VmSize");
    const long threadsBefore = StatusField("Threads");
    std::vector<std::unique_ptr<CClientPipe>> idle;
    for (int i = 0; i < idleClients; ++i) {
        // Bare pipes that connect and then send nothing.
        idle.push_back(std::make_unique<CClientPipe>());
        if (!idle.back()->IsOpen()) {
            std::fprintf(stderr, "idle client %d could not connect\n", i);
            return 1;
        }
    }
    // One more than idleClients, since the timed client still holds its connection.
    if (!WaitFor(monitor, idleClients + 1)) {
        std::fprintf(stderr, "the server holds %d connections, not %d\n", monitor.ConnectionCount(), idleClients + 1);
        return 1;
    }
    const long rss = StatusField("VmRSS") - rssBefore;
    const long size = StatusField("VmSize") - sizeBefore;
    const long threads = StatusField("Threads") - threadsBefore;
    uint32_t version = 0;
    auto start = Clock::now();
    // A single query while every idle client is connected shows whether the server still answers
    // under that load.
    bool served = client.QueryVersion(version, 5000) == CMonitorClient::Result::Ok;
    double busyMicros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    std::printf("%d idle clients held: %ld threads more, resident memory +%ld kB (%.1f kB each), "
                "address space +%ld kB (%.1f kB each, reserved and not used: stacks and allocator arenas)\n",
                idleClients, threads, rss, static_cast<double>(rss) / idleClients, size,
                static_cast<double>(size) / idleClients);
    std::printf("version query with them connected: %s in %.1f us\n", served ? "answered" : "FAILED", busyMicros);

    idle.clear();
    // Checks that, once the idle pipes are dropped, the count falls back to the timed client's one
    // connection.
    bool released = WaitFor(monitor, 1);
    std::printf("after they left: %d connections held%s\n", monitor.ConnectionCount(),
                released ? "" : " (not all released within 60 s)");
    // The exit code is 1 if the loaded query failed or the connections were not released.
    return served && released ? 0 : 1;
}
