#pragma once
// A client of the monitor's bus that asks, every 50 ms, for the version and
// the link state in turn, as a supervision tool does, and notes how long
// each answer took. It connects as soon as the monitor's endpoint is there
// (the endpoint named by QUORIX_RUNTIME_DIR of this process) and again after
// a lost connection.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

class CBusProber {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kPeriod = std::chrono::milliseconds(50);
    // A query unanswered for this long counts with this delay and the
    // connection is made again.
    static constexpr int kGiveUpMs = 10000;

    struct Sample {
        Clock::time_point sentAt;
        double delayMs;
        bool answered;
    };

    CBusProber() = default;
    ~CBusProber() { Stop(); }
    CBusProber(const CBusProber&) = delete;
    CBusProber& operator=(const CBusProber&) = delete;

    void Start();
    void Stop();
    // The samples of queries sent within [from, to).
    std::vector<Sample> Between(Clock::time_point from, Clock::time_point to) const;

private:
    void Run();
    void Add(const Sample& sample);

    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::vector<Sample> m_samples;
};
