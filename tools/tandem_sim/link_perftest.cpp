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

// Counts callback calls; only the call that reaches the awaited count takes
// the time and wakes the waiting thread, so the count costs the reading
// thread next to nothing.
class CCounter {
public:
    void Add() {
        if (m_calls.fetch_add(1) + 1 == m_target.load()) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_reached = Clock::now();
            m_changed.notify_all();
        }
    }
    long Calls() const { return m_calls.load(); }
    // Set before the calls can come.
    void Expect(long count) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_target = count;
    }
    // The time the awaited count was reached, once it is.
    bool Wait(int timeoutMs, Clock::time_point& reached) {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_calls >= m_target; })) {
            return false;
        }
        reached = m_reached;
        return true;
    }

private:
    std::atomic<long> m_calls{0};
    std::atomic<long> m_target{-1};
    std::mutex m_lock;
    std::condition_variable m_changed;
    Clock::time_point m_reached;
};

bool Open(CTandemNotify& link) {
    return link.Client().Connect() == CTandemClient::kConnected &&
           link.Client().Login("user", "password", kBoard) == CTandemClient::kLoggedIn &&
           link.Start(2) == CThread::kStarted;
}

double LinkReader(long lines) {
    CCounter counter;
    CTandemNotify link([&](const std::string&) { counter.Add(); });
    if (!Open(link)) return 0;
    counter.Expect(lines);
    auto start = Clock::now();
    Clock::time_point end;
    std::string answer;
    if (!link.RequestAndWait("FLOOD!", &answer, nullptr) || !counter.Wait(60000, end)) return 0;
    return lines / Seconds(end - start);
}

void Latency(CTandemSim& sim, int samples) {
    CCounter counter;
    CTandemNotify link([&](const std::string&) { counter.Add(); });
    std::string answer;
    Clock::time_point end;
    counter.Expect(1);
    if (!Open(link) || !link.RequestAndWait("LEVEL!", &answer, nullptr) || !counter.Wait(2000, end)) {
        std::printf("latency: link set-up failed\n");
        return;
    }
    std::vector<double> micros;
    for (int i = 0; i < samples; ++i) {
        counter.Expect(counter.Calls() + 1);
        auto start = Clock::now();
        sim.SetValue(kBoard, "LEVEL", std::to_string(i));
        if (!counter.Wait(2000, end)) break;
        micros.push_back(Seconds(end - start) * 1e6);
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
