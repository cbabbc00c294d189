#pragma once
// A thread that runs one pass of some work every period, or at once when it
// is woken. The owner's work goes on this thread instead of on a thread that
// must stay free for something else (the alarm server's messages): a pass
// may block as long as it needs to without holding that thread up.
//
// Wake and RequestStop may come from any thread; a wake that comes while a
// pass runs makes the next pass start right after it.

#include <cstdint>
#include <functional>

#include "base/condition.h"
#include "base/thread.h"

class CPassThread : public CThread {
public:
    // One pass; true asks for the next pass at once, without the period's wait.
    using Pass = std::function<bool()>;

    CPassThread(int stackSizeClass, uint32_t periodMs, Pass pass);
    ~CPassThread() override;

    // Runs the next pass now (or right after the one that runs).
    void Wake();
    // Sets the stop flag and wakes the thread; a pass that runs is finished.
    void RequestStop() override;

protected:
    uint32_t Run() override;

private:
    const uint32_t m_periodMs;
    const Pass m_pass;
    CCondition m_wake;
    bool m_woken = false;  // guarded by m_wake's mutex
};
