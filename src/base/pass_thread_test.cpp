#include "base/pass_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Longer than any test may take: every pass seen here was asked for.
constexpr uint32_t kHourMs = 3600 * 1000;
constexpr auto kDeadline = std::chrono::seconds(30);

template <typename Predicate>
bool WaitFor(Predicate done) {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

TEST(PassThreadTest, WakeRunsAPassAndAPassThatAsksForMoreRunsAgainAtOnce) {
    std::atomic<int> passes{0};
    // The first woken pass asks for two more at once; then the thread waits.
    CPassThread thread(0, kHourMs, [&] { return ++passes < 3; });
    ASSERT_EQ(thread.Start(2), CThread::kStarted);
    thread.Wake();
    ASSERT_TRUE(WaitFor([&] { return passes == 3; }));
    thread.Wake();
    ASSERT_TRUE(WaitFor([&] { return passes == 4; }));
    // Would wait for the hour without the wake-up of the stop.
    thread.Stop();
    EXPECT_EQ(passes, 4);
}

TEST(PassThreadTest, AWakeDuringAPassRunsTheNextRightAfterIt) {
    std::atomic<int> passes{0};
    std::atomic<bool> release{false};
    CPassThread thread(0, kHourMs, [&] {
        ++passes;
        while (!release) std::this_thread::yield();
        return false;
    });
    ASSERT_EQ(thread.Start(2), CThread::kStarted);
    thread.Wake();
    ASSERT_TRUE(WaitFor([&] { return passes == 1; }));
    thread.Wake();
    release = true;
    EXPECT_TRUE(WaitFor([&] { return passes == 2; }));
    thread.Stop();
}
