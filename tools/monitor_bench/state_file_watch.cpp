/*
 * Polls the boards' state files on a thread of its own, counting each change of a file's
 * modification stamp and keeping the longest stretch a file went between two seen writes. Start
 * looks once before the thread starts, so files present then become baselines rather than writes.
 * Stop joins the thread before it reads the shared map, then closes every file's open gap at the
 * stop time.
 */
#include "state_file_watch.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/file_stamp.h"

CStateFileWatch::CStateFileWatch(std::string cfgDir, int everyMs) : m_cfgDir(std::move(cfgDir)), m_everyMs(everyMs) {}

CStateFileWatch::~CStateFileWatch() {
    if (m_thread.joinable()) Stop();
}

void CStateFileWatch::Start() {
    m_start = Clock::now();
    Look(m_start);
    m_thread = std::thread([this] {
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_everyMs));
            Look(Clock::now());
        }
    });
}

CStateFileWatch::Figures CStateFileWatch::Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    const Clock::time_point end = Clock::now();
    m_figures.files = m_seen.size();
    m_figures.seconds = std::chrono::duration<double>(end - m_start).count();
    for (const auto& [path, seen] : m_seen)
        m_figures.longestGap = std::max(m_figures.longestGap, std::chrono::duration<double>(end - seen.at).count());
    return m_figures;
}

void CStateFileWatch::Look(Clock::time_point now) {
    std::error_code error;
    // With the error_code form, a missing or unreadable Cfg directory gives an empty loop instead
    // of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(m_cfgDir, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("SN", 0) != 0) continue;
        const std::string path = (entry.path() / "alarms.xml").string();
        FileStamp stamp;
        if (!ReadFileStamp(path, stamp)) continue;
        auto [found, added] = m_seen.try_emplace(path, Seen{stamp.modifiedNs, m_start});
        Seen& seen = found->second;
        // A file first seen only sets its baseline, with its gap counted from m_start, so a file
        // that appears mid-run is not counted as a write.
        if (added || seen.modifiedNs == stamp.modifiedNs) continue;
        ++m_figures.writes;
        m_figures.longestGap = std::max(m_figures.longestGap, std::chrono::duration<double>(now - seen.at).count());
        seen = Seen{stamp.modifiedNs, now};
    }
}
