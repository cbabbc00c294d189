#pragma once
// The auto-kill watchdog (-k SECONDS): counts the time down in 100 ms steps
// and then calls its callback, which requests the normal stop of the run.

#include <cstdint>
#include <functional>

#include "base/thread.h"

class CThreadKill : public CThread {
public:
    // The entry point starts it with priority 5, the only thread above normal.
    CThreadKill(int seconds, std::function<void()> onExpiry);
    // Stops the watchdog; before expiry it calls nothing.
    ~CThreadKill() override;

protected:
    uint32_t Run() override;

private:
    int64_t m_remainingMs;
    std::function<void()> m_onExpiry;
};
