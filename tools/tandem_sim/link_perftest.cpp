// Benchmark of the device link over loopback against the simulator:
//  - pushed lines per second that one link (CTandemNotify) turns into
//    callback calls, beside a bare reader that only counts the line feeds of
//    the same flood on its own socket (the physical limit of this machine);
//  - the delay from the simulator writing a changed value to the callback.
// Prints figures; asserts nothing.
//
// Usage: link_perftest [lines] [samples]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "boards/tandem_notify.h"
#include "platform/tcp_socket.h"
#include "scenario.h"
#include "tandem_sim.h"
#include "transcript.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBoard = "1001/1";
constexpr int kRounds = 3;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Connects, logs in and asks for the flood; counts line feeds until every
// pushed line (and the three answers before them) has come.
double BareReader(uint16_t port, long lines) {
    CTcpSocket socket;
    if (!socket.Connect("127.0.0.1", port, 1000)) return 0;
    std::string commands = std::string("FORCEREPLY\nLOGIN ") + kBoard + ",user,password\n";
    socket.SendAll(commands.data(), commands.size());
    static char buffer[65536];
    long seen = 0;
    // Wait for the two answers, so the time covers the flood only.
    while (seen < 2) {
        int n = socket.Receive(buffer, sizeof buffer, 5000);
        if (n <= 0) return 0;
        for (char* p = buffer; (p = static_cast<char*>(memchr(p, '\n', static_cast<size_t>(buffer + n - p)))); ++p) {
            ++seen;
        }
    }
    const long wanted = lines + 3;
    auto start = Clock::now();
    socket.SendAll("FLOOD!\n", 7);
    while (seen < wanted) {
        int n = socket.Receive(buffer, sizeof buffer, 5000);
        if (n <= 0) return 0;
        for (char* p = buffer; (p = static_cast<char*>(memchr(p, '\n', static_cast<size_t>(buffer + n - p)))); ++p) {
            ++seen;
        }
    }
    return lines / Seconds(Clock::now() - start);
}

struct Counter {
    std::mutex lock;
    std::condition_variable changed;
    long calls = 0;
    Clock::time_point last;

    void Add() {
        std::lock_guard<std::mutex> guard(lock);
        ++calls;
        last = Clock::now();
        changed.notify_all();
    }
    long Calls() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
    bool WaitFor(long count, int timeoutMs) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return calls >= count; });
    }
};

bool Open(CTandemNotify& link) {
    return link.Client().Connect() == CTandemClient::kConnected &&
           link.Client().Login("user", "password", kBoard) == CTandemClient::kLoggedIn &&
           link.Start(2) == CThread::kStarted;
}

double LinkReader(long lines) {
    Counter counter;
    CTandemNotify link([&](const std::string&) { counter.Add(); });
    if (!Open(link)) return 0;
    auto start = Clock::now();
    std::string answer;
    if (!link.RequestAndWait("FLOOD!", &answer, nullptr) || !counter.WaitFor(lines, 60000)) return 0;
    return lines / Seconds(counter.last - start);
}

void Latency(CTandemSim& sim, int samples) {
    Counter counter;
    CTandemNotify link([&](const std::string&) { counter.Add(); });
    std::string answer;
    if (!Open(link) || !link.RequestAndWait("LEVEL!", &answer, nullptr) || !counter.WaitFor(1, 2000)) {
        std::printf("latency: link set-up failed\n");
        return;
    }
    std::vector<double> micros;
    for (int i = 0; i < samples; ++i) {
        long before = counter.Calls();
        auto start = Clock::now();
        sim.SetValue(kBoard, "LEVEL", std::to_string(i));
        if (!counter.WaitFor(before + 1, 2000)) break;
        micros.push_back(Seconds(counter.last - start) * 1e6);
    }
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    std::printf("push-to-callback delay over %zu changes: median %.1f us, 90%% %.1f us, 99%% %.1f us, max %.1f us\n",
                micros.size(), micros[micros.size() / 2], micros[micros.size() * 9 / 10],
                micros[micros.size() * 99 / 100], micros.back());
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 2000;
    const std::string text = std::string("board ") + kBoard + "\nvar LEVEL 0 link push=Level-\n" +
                             "on FLOOD! reply OK flood LEVEL " + std::to_string(lines) + "\n";
    SimScenario scenario;
    std::string error;
    if (!ParseScenario(text, "benchmark", scenario, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    CSimTranscript transcript(nullptr);
    CTandemSim sim(std::move(scenario), transcript);
    if (!sim.Start("127.0.0.1", 0)) return 1;
    setenv("QUORIX_TANDEM_PORT", std::to_string(sim.Port()).c_str(), 1);

    std::printf("flood of %ld pushed lines over loopback, %d rounds\n", lines, kRounds);
    double bestBare = 0, bestLink = 0;
    for (int round = 0; round < kRounds; ++round) {
        double bare = BareReader(sim.Port(), lines);
        double link = LinkReader(lines);
        bestBare = std::max(bestBare, bare);
        bestLink = std::max(bestLink, link);
        std::printf("  round %d: bare reader %.0f lines/s, link callbacks %.0f lines/s\n", round + 1, bare, link);
    }
    std::printf("best: bare reader %.0f lines/s, link %.0f lines/s (%.0f%% of the bare reader)\n", bestBare,
                bestLink, bestBare > 0 ? 100 * bestLink / bestBare : 0);
    Latency(sim, samples);
    sim.Stop();
    return 0;
}
