#include "app/thread_kill.h"

#include <chrono>
#include <thread>

#include "base/log.h"

namespace {

constexpr int kStepMs = 100;
constexpr int kStackSizeClass = 1;

}  // namespace

CThreadKill::CThreadKill(int seconds, std::function<void()> onExpiry)
    : CThread(kStackSizeClass), m_remainingMs(static_cast<int64_t>(seconds) * 1000), m_onExpiry(std::move(onExpiry)) {}

CThreadKill::~CThreadKill() {
    Stop();
}

uint32_t CThreadKill::Run() {
    // Counted in sleeping steps: expiry comes after the time rounded up to
    // the next step (plus scheduling delays).
    while (!StopRequested() && m_remainingMs >= 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
        m_remainingMs -= kStepMs;
    }
    if (StopRequested() || !m_onExpiry) return 0;
    Log(3, "*** AutoKill expired !");
    m_onExpiry();
    return 0;
}
