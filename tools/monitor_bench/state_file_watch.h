#pragma once
// Watches the boards' state files ("SN<serial>/alarms.xml" in the Cfg
// directory) while the load runs: a thread looks at every file's time of
// change a few times a second and counts the writes it sees. Under load
// every board changes all the time, so the longest a file goes without a
// write is how far the state on disk may lag behind the alarms.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

class CStateFileWatch {
public:
    struct Figures {
        size_t files = 0;       // state files seen
        size_t writes = 0;      // changes of a file's time seen
        double seconds = 0;     // how long the watch ran
        double longestGap = 0;  // the longest a file went without a write (s)
    };

    CStateFileWatch(std::string cfgDir, int everyMs);
    ~CStateFileWatch();

    void Start();
    // Stops the thread and gives the figures; the gap runs to the stop.
    Figures Stop();

private:
    using Clock = std::chrono::steady_clock;
    struct Seen {
        int64_t modifiedNs = 0;
        Clock::time_point at;  // when the last write was seen
    };

    void Look(Clock::time_point now);

    const std::string m_cfgDir;
    const int m_everyMs;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    Clock::time_point m_start;
    std::map<std::string, Seen> m_seen;  // by path; the thread's until Stop
    Figures m_figures;
};
