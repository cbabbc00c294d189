#include "boards/board_scheduler.h"

#include <thread>
#include <utility>

#include "base/function_thread.h"
#include "base/log.h"

namespace {

// The passes log, parse documents and talk to the device server.
constexpr int kStackSizeClass = 3;
constexpr int kPriority = 2;
// A thread takes at most this many due tasks at a time, so that the others
// can share a tick's work when a pass of its batch waits.
constexpr size_t kBatch = 16;
// Passes of a tick that one thread works through are taken by another only
// once they are this late: a quick tick is one thread's wake-up, and a pass
// that waits for the device server holds up the rest of the tick by this
// much at most.
constexpr std::chrono::milliseconds kHelpAfter(10);

CBoardScheduler::Clock::time_point NextInstant(CBoardScheduler::Clock::time_point now) {
    constexpr std::chrono::milliseconds period(CBoardScheduler::kPeriodMs);
    return CBoardScheduler::Clock::time_point((now.time_since_epoch() / period + 1) * period);
}

}  // namespace

struct CBoardScheduler::Entry {
    CScheduledPass* task = nullptr;
    DueList::iterator due;
    bool listed = false;     // in m_due
    bool running = false;
    bool woken = false;      // while running: the next pass is due at once
    bool removed = false;
    int removers = 0;        // threads in Remove, waiting for the pass to end
    std::thread::id runner;  // while running
    // The list's node of the entry while it is not listed, so that moving
    // it to its next instant allocates nothing.
    DueList::node_type node;
};

CBoardScheduler::CBoardScheduler(int threads) {
    for (int i = 0; i < threads; ++i) {
        auto worker = std::make_unique<CFunctionThread>(kStackSizeClass, [this] { Serve(); });
        if (worker->Start(kPriority) != CThread::kStarted) {
            LogSystemError(0, "CBoardScheduler: thread %d did not start", i);
            continue;
        }
        m_workers.push_back(std::move(worker));
    }
}

CBoardScheduler::~CBoardScheduler() {
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_workers.clear();
}

CBoardScheduler& CBoardScheduler::Shared() {
    static CBoardScheduler scheduler(kSharedThreads);
    return scheduler;
}

void CBoardScheduler::Add(CScheduledPass& task) {
    {
        std::lock_guard<std::mutex> locker(m_lock);
        auto& entry = m_entries[&task];
        if (entry) return;
        entry = std::make_unique<Entry>();
        entry->task = &task;
        Schedule(*entry, NextInstant(Clock::now()));
    }
    m_changed.notify_all();
}

void CBoardScheduler::Wake(CScheduledPass& task) {
    {
        std::lock_guard<std::mutex> locker(m_lock);
        const auto found = m_entries.find(&task);
        if (found == m_entries.end()) return;
        Entry& entry = *found->second;
        // A task that runs now has its next pass at once after this one.
        if (entry.running || entry.removed) {
            entry.woken = entry.running;
            return;
        }
        Schedule(entry, Clock::now());
    }
    m_changed.notify_all();
}

void CBoardScheduler::Remove(CScheduledPass& task) {
    std::unique_lock<std::mutex> locker(m_lock);
    const auto found = m_entries.find(&task);
    if (found == m_entries.end()) return;
    Entry& entry = *found->second;
    entry.removed = true;
    if (entry.listed) {
        entry.node = m_due.extract(entry.due);
        entry.listed = false;
    }
    // From within its own pass the thread that runs it lets go of it.
    if (entry.running && entry.runner == std::this_thread::get_id()) return;
    ++entry.removers;
    m_changed.wait(locker, [&] { return !entry.running; });
    // The iterator may have moved while this thread waited.
    if (--entry.removers == 0) m_entries.erase(&task);
}

void CBoardScheduler::Schedule(Entry& entry, Clock::time_point due) {
    if (entry.listed) entry.node = m_due.extract(entry.due);
    if (entry.node.empty()) {
        entry.due = m_due.emplace(due, &entry);
    } else {
        entry.node.key() = due;
        entry.due = m_due.insert(std::move(entry.node));
    }
    entry.listed = true;
}

void CBoardScheduler::TakeDue(Clock::time_point upTo, std::vector<Entry*>& taken) {
    while (!m_due.empty() && m_due.begin()->first <= upTo && taken.size() < kBatch) {
        Entry* entry = m_due.begin()->second;
        entry->node = m_due.extract(m_due.begin());
        entry->listed = false;
        entry->running = true;
        entry->runner = std::this_thread::get_id();
        taken.push_back(entry);
    }
}

void CBoardScheduler::Serve() {
    std::vector<Entry*> taken;
    bool working = false;  // this thread ran passes since its last wait
    std::unique_lock<std::mutex> locker(m_lock);
    while (!m_stopping) {
        const Clock::time_point now = Clock::now();
        // What another thread is working through is left to it until it is
        // late; a thread that just ran passes goes on with the tick's work.
        const bool others = m_working > 0;
        TakeDue(others && !working ? now - kHelpAfter : now, taken);
        if (taken.empty()) {
            working = false;
            // One thread waits for the next instant (or, while others work
            // through a tick, for their work to be late); the others sleep,
            // so an idle tick wakes one thread, not all of them.
            if (m_due.empty() || m_timerWaiting) {
                m_changed.wait(locker);
            } else {
                m_timerWaiting = true;
                // A copy: the entry may be taken (and freed) by another
                // thread while this one waits, and the wait reads the time
                // again.
                Clock::time_point due = m_due.begin()->first;
                if (others && due <= now) due += kHelpAfter;
                m_changed.wait_until(locker, due);
                m_timerWaiting = false;
            }
            continue;
        }
        // Someone must watch the rest of the tick in case these passes wait
        // for the device server: a sleeping thread takes the timer.
        if (!working && !m_timerWaiting) m_changed.notify_one();
        working = true;
        ++m_working;
        for (Entry* entry : taken) {
            bool more = false;
            if (!entry->removed) {
                locker.unlock();
                more = entry->task->Pass();
                locker.lock();
            }
            Finished(*entry, more);
        }
        --m_working;
        taken.clear();
    }
}

void CBoardScheduler::Finished(Entry& entry, bool more) {
    entry.running = false;
    if (entry.removers > 0) {
        // The last of them lets go of the entry.
        m_changed.notify_all();
        return;
    }
    if (entry.removed || !more) {
        m_entries.erase(entry.task);
        return;
    }
    const Clock::time_point now = Clock::now();
    Schedule(entry, std::exchange(entry.woken, false) ? now : NextInstant(now));
}
