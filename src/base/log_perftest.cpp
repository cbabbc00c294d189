// What a Log call costs its caller: formatting, time stamp, repeat check and
// one queue push. The writer thread appends every line to a file and
// flushes it, so it is busy; when callers outrun it, lines are dropped and
// callers still do not wait. Prints figures; asserts nothing.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/logger.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double medianNs;
    double p99Ns;
    double maxNs;
    double totalMs;
};

Figures Measure(int calls, int pauseUs, int thread) {
    std::vector<double> costs;
    costs.reserve(static_cast<size_t>(calls));
    const auto begin = Clock::now();
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        Log(2, "benchmark line %d of thread %d: value=%s state=%d", i, thread, "some text", i % 7);
        costs.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
        if (pauseUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(pauseUs));
    }
    const double totalMs = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    std::sort(costs.begin(), costs.end());
    return {costs[costs.size() / 2], costs[costs.size() * 99 / 100], costs.back(), totalMs};
}

// Maximum values include the times the caller was preempted (two cores
// shared with the writer and everything else).
void Report(const char* name, int calls, const Figures& figures, uint64_t droppedBefore) {
    std::printf("%-44s %6d calls in %7.1f ms  median %6.0f ns  p99 %7.0f ns  max %9.0f ns  dropped %llu\n", name,
                calls, figures.totalMs, figures.medianNs, figures.p99Ns, figures.maxNs,
                static_cast<unsigned long long>(CLogger::Instance().DroppedLines() - droppedBefore));
}

}  // namespace

int main() {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qv_log_perftest";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "perf.log").string();
    CLogger& logger = CLogger::Instance();
    logger.SetConsoleEcho(false);
    logger.SetLimitKb(0);
    SetLogVerbosity(2);
    logger.Open(path);

    // The writer keeps up: one call every 50 us.
    uint64_t dropped = logger.DroppedLines();
    Report("paced (writer keeps up)", 20000, Measure(20000, 50, 0), dropped);
    logger.Flush(5000);

    // Flat out from one thread: the 64 KiB queue fills, lines are dropped.
    dropped = logger.DroppedLines();
    Report("flat out, 1 thread (writer cannot keep up)", 200000, Measure(200000, 0, 0), dropped);
    logger.Flush(5000);

    // Flat out from four threads at once.
    dropped = logger.DroppedLines();
    std::vector<Figures> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { results[t] = Measure(50000, 0, t); });
    for (auto& thread : threads) thread.join();
    Figures worst = results[0];
    for (const Figures& f : results) {
        worst.medianNs = std::max(worst.medianNs, f.medianNs);
        worst.p99Ns = std::max(worst.p99Ns, f.p99Ns);
        worst.maxNs = std::max(worst.maxNs, f.maxNs);
    }
    worst.totalMs = std::max({results[0].totalMs, results[1].totalMs, results[2].totalMs, results[3].totalMs});
    Report("flat out, 4 threads (worst thread)", 50000, worst, dropped);
    logger.Flush(5000);

    // Below the verbosity: the level test alone.
    const auto start = Clock::now();
    constexpr int kFiltered = 1000000;
    for (int i = 0; i < kFiltered; ++i) Log(9, "filtered %d", i);
    std::printf("%-44s %.1f ns per call\n", "level test only (level 9 at verbosity 2)",
                std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kFiltered);

    logger.FlushAndStop();
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    return 0;
}
