#pragma once
// What the device-link benchmarks share: the simulator run inside the
// benchmark, a bare reader that gives the physical limit of the link on this
// machine, a counter of arrivals that costs the counting thread next to
// nothing, and the print of a delay distribution.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tandem_sim.h"
#include "transcript.h"

using BenchClock = std::chrono::steady_clock;

double Seconds(BenchClock::duration duration);

// The simulator serving a scenario text on a free loopback port, without a
// transcript; the device link (QUORIX_TANDEM_PORT) is pointed at it.
class CBenchSim {
public:
    // False, with the reason on standard error, when it cannot run.
    bool Start(const std::string& scenarioText);
    CTandemSim& Sim() { return *m_sim; }
    uint16_t Port() const { return m_sim->Port(); }

private:
    CSimTranscript m_transcript{nullptr};
    std::unique_ptr<CTandemSim> m_sim;
};

// Counts arrivals; only the call that reaches the awaited count takes the
// time and wakes the waiting thread.
class CArrivals {
public:
    void Add(long count = 1);
    long Calls() const { return m_calls.load(); }
    // Set before the calls can come.
    void Expect(long count);
    // The time the awaited count was reached, once it is; false after
    // timeoutMs.
    bool Wait(int timeoutMs, BenchClock::time_point& reached);

private:
    std::atomic<long> m_calls{0};
    std::atomic<long> m_target{-1};
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Guarded by m_lock.
    bool m_arrived = false;
    BenchClock::time_point m_reached;
};

// A reader that only counts line feeds: connects to the simulator, logs in
// to the board, sends the command that starts a flood of `lines` pushed
// lines and counts line feeds until the flood and the `extraLines` other
// lines that the command brings have come. Lines of the flood per second,
// from the command sent to the last line feed; 0 when they did not come.
double BareReaderRate(uint16_t port, const std::string& board, const std::string& command, long lines,
                      long extraLines);

// Times `samples` changes: change(i) has the simulator write the i-th one,
// and its delay lasts until the arrivals count one more (at most 2 s; the
// first change that does not arrive ends the run). Prints "<what> over N
// changes: median, 90 %, 99 %, max" in microseconds.
void MeasureDelays(const char* what, CArrivals& arrivals, int samples, const std::function<void(int i)>& change);
