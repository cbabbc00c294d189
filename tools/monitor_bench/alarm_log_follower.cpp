/*
 * Tails one log file from a thread of its own. An inotify watch on the file's directory wakes the
 * thread, which reads on from the last offset and splits what it gets into whole lines, each
 * stamped with the time it was read. Lines go to m_lines under m_lock, and Take hands them over.
 * Start must succeed before any line arrives. Stop ends the thread before closing the descriptor.
 */
#include "alarm_log_follower.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <utility>

#include "base/files.h"

namespace {

// How often the thread looks for the stop while nothing is written.
constexpr int kStopPollMs = 100;

}  // namespace

CAlarmLogFollower::CAlarmLogFollower(std::string path) : m_path(std::move(path)) {}

CAlarmLogFollower::~CAlarmLogFollower() {
    Stop();
}

bool CAlarmLogFollower::Start() {
    std::string directory;
    std::string name;
    SplitPath(m_path, directory, name);
    // Non-blocking, so the loop that empties the events ends when none are left.
    m_inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_inotify < 0) return false;
    // The directory, not the file: the file appears only with the first line.
    if (inotify_add_watch(m_inotify, directory.c_str(), IN_CREATE | IN_MODIFY) < 0) {
        close(m_inotify);
        m_inotify = -1;
        return false;
    }
    // The thread starts only once the watch exists.
    m_thread = std::thread(&CAlarmLogFollower::Follow, this);
    return true;
}

void CAlarmLogFollower::Stop() {
    // The thread sees the flag within one poll of kStopPollMs; joining before closing keeps it
    // from polling a closed descriptor. A second call, as from the destructor, finds nothing to
    // join or close.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_inotify >= 0) close(m_inotify);
    m_inotify = -1;
}

std::vector<AlarmLogLine> CAlarmLogFollower::Take() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_lines, {});
}

void CAlarmLogFollower::Follow() {
    std::string partial;
    char events[4096];
    while (!m_stop) {
        pollfd wait{m_inotify, POLLIN, 0};
        // Timeouts and errors just loop back to the stop check.
        if (poll(&wait, 1, kStopPollMs) <= 0) continue;
        // Which file changed does not matter: only the log lives there.
        while (read(m_inotify, events, sizeof events) > 0) {
        }
        ReadAdded(partial);
    }
}

void CAlarmLogFollower::ReadAdded(std::string& partial) {
    // Opened afresh on each change, so a file created after Start is found; until it exists,
    // nothing is read.
    const int file = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    std::vector<AlarmLogLine> lines;
    char buffer[65536];
    for (;;) {
        // pread from m_offset skips what was read before; the loop ends when nothing more comes.
        const ssize_t length = pread(file, buffer, sizeof buffer, m_offset);
        if (length <= 0) break;
        const auto readAt = std::chrono::steady_clock::now();
        m_offset += length;
        partial.append(buffer, static_cast<size_t>(length));
        size_t start = 0;
        // A line still missing its feed stays in partial: "ab\ncd" gives "ab" and keeps "cd" for
        // the next read.
        for (size_t feed; (feed = partial.find('\n', start)) != std::string::npos; start = feed + 1)
            lines.push_back({readAt, partial.substr(start, feed - start)});
        partial.erase(0, start);
    }
    close(file);
    if (lines.empty()) return;
    std::lock_guard<std::mutex> guard(m_lock);
    for (AlarmLogLine& line : lines) m_lines.push_back(std::move(line));
}
