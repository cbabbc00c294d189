#pragma once
// The threads that run the boards' passes. Every board has a pass every
// 100 ms; instead of a thread of its own that sleeps between them, a small
// fixed set of threads serves every board. The passes are due on the same
// instants of the steady clock (multiples of the period), so an idle plant
// costs a few wake-ups per period, whatever the number of boards or threads:
// one thread takes the due boards, a few at a time, and runs their passes one
// after the other. A pass that waits for the device server holds only its own
// thread; once the rest of the tick is late, the other threads take it.
//
// Threads: the scheduler's own run the passes; Add, Wake and Remove may come
// from any thread, Remove also from within the task's own pass.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class CThread;

// Work that runs in passes on a scheduler's threads.
class CScheduledPass {
public:
    // One pass; false when the task is done (no pass follows).
    virtual bool Pass() = 0;

protected:
    ~CScheduledPass() = default;
};

class CBoardScheduler {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr uint32_t kPeriodMs = 100;
    // Threads of the shared scheduler: enough that boards whose device
    // server is slow to answer do not hold up the others' passes.
    static constexpr int kSharedThreads = 8;

    explicit CBoardScheduler(int threads);
    // Stops the threads (a pass that runs is finished first).
    ~CBoardScheduler();
    CBoardScheduler(const CBoardScheduler&) = delete;
    CBoardScheduler& operator=(const CBoardScheduler&) = delete;

    // The process's scheduler, made at first use.
    static CBoardScheduler& Shared();

    // The task's passes run from the next period's instant on, every period,
    // until one returns false or the task is removed. Not owned; it stays
    // alive until it is removed or its last pass returned false.
    void Add(CScheduledPass& task);
    // The task's next pass runs as soon as a thread is free.
    void Wake(CScheduledPass& task);
    // No pass of the task follows; a pass that runs on another thread is
    // waited for. Nothing for a task that is not (or no longer) added.
    void Remove(CScheduledPass& task);

private:
    struct Entry;
    using DueList = std::multimap<Clock::time_point, Entry*>;

    // A thread's loop: take due tasks, run them, until the scheduler stops.
    void Serve();
    // Takes tasks due at upTo for one thread (lock held); empty when none is.
    void TakeDue(Clock::time_point upTo, std::vector<Entry*>& taken);
    void Schedule(Entry& entry, Clock::time_point due);
    void Finished(Entry& entry, bool more);

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stopping = false;
    bool m_timerWaiting = false;  // a thread waits for the next due instant
    int m_working = 0;            // threads that run passes now
    std::unordered_map<CScheduledPass*, std::unique_ptr<Entry>> m_entries;
    DueList m_due;
    std::vector<std::unique_ptr<CThread>> m_workers;
};
