#pragma once
// The operator's requests beside the load: every period, the alarm-state
// request over the bus (all its pages) and a scrape of /metrics over HTTP,
// each timed from the request to the last byte of its answer, on a thread
// of its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class COperatorQueries {
public:
    // metricsPort 0: no scrapes.
    COperatorQueries(int periodMs, uint16_t metricsPort);
    ~COperatorQueries();

    void Start();
    void Stop();

    struct Figures {
        std::vector<double> statesMs;   // per answered request
        std::vector<double> scrapeMs;   // per answered scrape
        size_t failures = 0;
        size_t alarms = 0;              // in the last answer
        size_t scrapeBytes = 0;         // of the last scrape
    };
    Figures Take();

private:
    void Run();
    bool Scrape(size_t& bytes);

    const int m_periodMs;
    const uint16_t m_metricsPort;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    Figures m_figures;
};
