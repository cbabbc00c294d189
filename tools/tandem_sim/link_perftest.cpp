// Benchmark of the device link over loopback against the simulator:
//  - pushed lines per second that one link (CTandemNotify) turns into
//    callback calls, beside a bare reader that only counts the line feeds of
//    the same flood on its own socket (the physical limit of this machine);
//  - the delay from the simulator writing a changed value to the callback.
// Prints figures; asserts nothing.
//
// Usage: link_perftest [lines] [samples]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "boards/tandem_notify.h"
#include "link_bench.h"

namespace {

using Clock = BenchClock;

constexpr const char* kBoard = "1001/1";
constexpr int kRounds = 3;

bool Open(CTandemNotify& link) {
    return link.Client().Connect() == CTandemClient::kConnected &&
           link.Client().Login("user", "password", kBoard) == CTandemClient::kLoggedIn &&
           link.Start(2) == CThread::kStarted;
}

double LinkReader(long lines) {
    CArrivals counter;
    CTandemNotify link([&](std::span<const std::string_view> lines) { counter.Add(static_cast<long>(lines.size())); });
    if (!Open(link)) return 0;
    counter.Expect(lines);
    auto start = Clock::now();
    Clock::time_point end;
    std::string answer;
    if (!link.RequestAndWait("FLOOD!", &answer, nullptr) || !counter.Wait(60000, end)) return 0;
    return lines / Seconds(end - start);
}

void Latency(CTandemSim& sim, int samples) {
    CArrivals counter;
    CTandemNotify link([&](std::span<const std::string_view> lines) { counter.Add(static_cast<long>(lines.size())); });
    std::string answer;
    Clock::time_point end;
    counter.Expect(1);
    if (!Open(link) || !link.RequestAndWait("LEVEL!", &answer, nullptr) || !counter.Wait(2000, end)) {
        std::printf("latency: link set-up failed\n");
        return;
    }
    MeasureDelays("push-to-callback delay", counter, samples,
                  [&](int i) { sim.SetValue(kBoard, "LEVEL", std::to_string(i)); });
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 2000;
    const std::string text = std::string("board ") + kBoard + "\nvar LEVEL 0 link push=Level-\n" +
                             "on FLOOD! reply OK flood LEVEL " + std::to_string(lines) + "\n";
    CBenchSim bench;
    if (!bench.Start(text)) return 1;
    CTandemSim& sim = bench.Sim();

    std::printf("flood of %ld pushed lines over loopback, %d rounds\n", lines, kRounds);
    double bestBare = 0, bestLink = 0;
    for (int round = 0; round < kRounds; ++round) {
        double bare = BareReaderRate(sim.Port(), kBoard, "FLOOD!", lines, 1);
        double link = LinkReader(lines);
        bestBare = std::max(bestBare, bare);
        bestLink = std::max(bestLink, link);
        std::printf("  round %d: bare reader %.0f lines/s, link callbacks %.0f lines/s\n", round + 1, bare, link);
    }
    std::printf("best: bare reader %.0f lines/s, link %.0f lines/s (%.0f%% of the bare reader)\n", bestBare,
                bestLink, bestBare > 0 ? 100 * bestLink / bestBare : 0);
    Latency(sim, samples);
    return 0;
}
