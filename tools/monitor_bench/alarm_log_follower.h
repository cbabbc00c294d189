#pragma once
// Follows the alarm log while the monitor appends to it, and notes when each
// line was read: a thread of its own sleeps on inotify and reads what was
// added as soon as the file changes, so the time of reading is the time of
// writing plus one wake-up. Linux only (inotify).

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AlarmLogLine {
    std::chrono::steady_clock::time_point readAt;
    std::string text;  // without the line feed
};

class CAlarmLogFollower {
public:
    // The file need not exist yet; its directory must.
    explicit CAlarmLogFollower(std::string path);
    // Stops the thread.
    ~CAlarmLogFollower();
    CAlarmLogFollower(const CAlarmLogFollower&) = delete;
    CAlarmLogFollower& operator=(const CAlarmLogFollower&) = delete;

    // False when the directory cannot be watched.
    bool Start();
    void Stop();
    // The lines read since the last call, oldest first.
    std::vector<AlarmLogLine> Take();

private:
    void Follow();
    // Reads what was appended since the last read.
    void ReadAdded(std::string& partial);

    const std::string m_path;
    int m_inotify = -1;
    long long m_offset = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<AlarmLogLine> m_lines;
};
