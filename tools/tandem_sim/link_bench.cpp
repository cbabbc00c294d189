/*
 * Holds the shared benchmark helpers. CBenchSim parses a scenario text, runs the simulator on a
 * free loopback port and puts that port in an environment variable so that the device link
 * connects to it. CArrivals counts callback arrivals with an atomic counter, and only takes its
 * lock when an Add crosses the awaited target. That Add records the time that Wait hands back.
 * BareReaderRate measures raw line throughput on its own socket. MeasureDelays makes changes one
 * at a time and times each one until the next arrival, calling Expect before each change and Wait
 * after it.
 */
#include "link_bench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/system_dirs.h"
#include "platform/tcp_socket.h"
#include "scenario.h"

double Seconds(BenchClock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

bool CBenchSim::Start(const std::string& scenarioText) {
    SimScenario scenario;
    std::string error;
    if (!ParseScenario(scenarioText, "benchmark", scenario, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    m_sim = std::make_unique<CTandemSim>(std::move(scenario), m_transcript);
    // Port 0 lets the system choose a free port; Port() then reports the port that was chosen.
    if (!m_sim->Start("127.0.0.1", 0)) {
        std::fprintf(stderr, "the simulator cannot listen\n");
        return false;
    }
    // This is set only after Start, so the real port number is known.
    SetEnvironment("QUORIX_TANDEM_PORT", std::to_string(m_sim->Port()));
    return true;
}

void CArrivals::Add(long count) {
    const long before = m_calls.fetch_add(count);
    const long target = m_target.load();
    // Only the Add whose range of counts crosses the target fires. For example, with a target of
    // 5, before 3 and count 4: 3 < 5 and 7 >= 5, so it fires. A later Add with before 7 does not.
    if (before < target && before + count >= target) {
        std::lock_guard<std::mutex> guard(m_lock);
        // The time is stored under the lock, so Wait reads it together with m_arrived.
        m_reached = BenchClock::now();
        m_arrived = true;
        m_changed.notify_all();
    }
}

void CArrivals::Expect(long count) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_target = count;
    // Clearing m_arrived keeps an earlier arrival from satisfying the next Wait.
    m_arrived = false;
}

bool CArrivals::Wait(int timeoutMs, BenchClock::time_point& reached) {
    std::unique_lock<std::mutex> lock(m_lock);
    // The predicate guards against spurious wakeups. It also returns at once when the target was
    // reached before Wait was called.
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_arrived; })) return false;
    reached = m_reached;
    return true;
}

namespace {

using ReadBuffer = std::vector<char>;

// Receives once and adds the line feeds to seen; false when the peer
// closed or stayed silent.
bool CountLines(CTcpSocket& socket, ReadBuffer& into, long& seen) {
    char* buffer = into.data();
    const int n = socket.Receive(buffer, into.size(), 5000);
    // A zero or negative result means the peer closed the socket or sent nothing for 5000 ms.
    if (n <= 0) return false;
    // memchr searches only the bytes still unread (buffer + n - p). Each line feed it finds counts
    // once, and p then moves past that line feed.
    for (const char* p = buffer; (p = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(buffer + n - p))));
         ++p)
        ++seen;
    return true;
}

}  // namespace

double BareReaderRate(uint16_t port, const std::string& board, const std::string& command, long lines,
                      long extraLines) {
    CTcpSocket socket;
    if (!socket.Connect("127.0.0.1", port, 1000)) return 0;
    const std::string login = "FORCEREPLY\nLOGIN " + board + ",user,password\n";
    socket.SendAll(login.data(), login.size());
    ReadBuffer buffer(65536);
    // The two answers first, so that the time covers the flood only.
    long seen = 0;
    // One receive can bring more than the two answer lines. Any extra line feeds are already in
    // seen, which is why wanted is built from seen.
    while (seen < 2)
        if (!CountLines(socket, buffer, seen)) return 0;
    const long wanted = seen + extraLines + lines;
    const std::string flood = command + "\n";
    const auto start = BenchClock::now();
    socket.SendAll(flood.data(), flood.size());
    while (seen < wanted)
        if (!CountLines(socket, buffer, seen)) return 0;
    // Only the flood lines count in the rate; the extra lines are left out.
    return static_cast<double>(lines) / Seconds(BenchClock::now() - start);
}

void MeasureDelays(const char* what, CArrivals& arrivals, int samples, const std::function<void(int i)>& change) {
    std::vector<double> micros;
    BenchClock::time_point end;
    for (int i = 0; i < samples; ++i) {
        // The target is one past the current count, so the next single arrival crosses it.
        arrivals.Expect(arrivals.Calls() + 1);
        const auto start = BenchClock::now();
        change(i);
        // A timeout ends the run, and the samples already taken are kept.
        if (!arrivals.Wait(2000, end)) break;
        micros.push_back(Seconds(end - start) * 1e6);
    }
    if (micros.empty()) {
        std::printf("%s: no change arrived\n", what);
        return;
    }
    std::sort(micros.begin(), micros.end());
    // Percentiles are read by index into the sorted list. With 2000 samples, the median is index
    // 1000, 90% is index 1800 and 99% is index 1980.
    std::printf("%s over %zu changes: median %.1f us, 90%% %.1f us, 99%% %.1f us, max %.1f us\n", what,
                micros.size(), micros[micros.size() / 2], micros[micros.size() * 9 / 10],
                micros[micros.size() * 99 / 100], micros.back());
}
