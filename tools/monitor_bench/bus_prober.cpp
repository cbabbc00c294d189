/*
 * Runs one thread that queries the monitor on a fixed schedule and records each query's send time,
 * delay and outcome. Between reads those records from other threads under the same mutex. Start
 * must not be called while a thread is still running, since assigning to a joinable std::thread
 * terminates the program.
 */
#include "bus_prober.h"

#include "monitor_client.h"

void CBusProber::Start() {
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
}

void CBusProber::Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

// Copies the matching samples, so the caller holds no lock afterwards.
std::vector<CBusProber::Sample> CBusProber::Between(Clock::time_point from, Clock::time_point to) const {
    std::lock_guard<std::mutex> locker(m_lock);
    std::vector<Sample> found;
    for (const Sample& sample : m_samples)
        if (sample.sentAt >= from && sample.sentAt < to) found.push_back(sample);
    return found;
}

void CBusProber::Add(const Sample& sample) {
    std::lock_guard<std::mutex> locker(m_lock);
    m_samples.push_back(sample);
}

void CBusProber::Run() {
    CMonitorClient client;
    bool connected = false;
    bool askVersion = true;
    // next starts now, so the first query goes out at once.
    Clock::time_point next = Clock::now();
    while (!m_stop) {
        std::this_thread::sleep_until(next);
        // Advanced from the planned time rather than the wake-up, so late wake-ups do not add up.
        next += kPeriod;
        if (!connected) {
            connected = client.Connect() == CMonitorClient::Result::Ok;
            // A failed connect records no sample and is retried at the next tick.
            if (!connected) continue;
        }
        const Clock::time_point sentAt = Clock::now();
        CMonitorClient::Result result;
        if (askVersion) {
            uint32_t version = 0;
            result = client.QueryVersion(version, kGiveUpMs);
        } else {
            bool up = false;
            result = client.QueryLinkState(up, kGiveUpMs);
        }
        // Version and link-state queries alternate whether or not the last one was answered.
        askVersion = !askVersion;
        const Clock::time_point answeredAt = Clock::now();
        const bool answered = result == CMonitorClient::Result::Ok;
        // A failed query records its elapsed time as its delay, marked unanswered.
        Add({sentAt, std::chrono::duration<double, std::milli>(answeredAt - sentAt).count(), answered});
        // A late answer would be taken for the next query's: start afresh.
        if (!answered) connected = false;
        // A slow answer delays the next query, as it would a tool's.
        if (answeredAt > next) next = answeredAt;
    }
}
