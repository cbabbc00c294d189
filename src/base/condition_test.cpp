/*
 * Checks CCondition's counting: a time-out undoes the registration, a wake with no waiter is not
 * kept, Signal releases one waiter and Broadcast the rest, and Wait returns holding the mutex.
 * AwaitWaiters spins on WaiterCount until the waiters are registered.
 */
#include "base/condition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Waits (under the condition's mutex) until n threads wait on it.
void AwaitWaiters(CCondition& condition, int n) {
    while (condition.WaiterCount() < n) std::this_thread::yield();
}

}  // namespace

TEST(ConditionTest, TimeOutLeavesTheWaiterCountAsItWas) {
    CCondition condition;
    CMutexLocker locker(condition.Mutex());
    // The test thread holds the mutex exactly once, as the waits require.
    EXPECT_EQ(condition.WaitTimeout(10), kWaitTimedOut);
    EXPECT_EQ(condition.WaiterCount(), 0);
    // A later signal therefore finds nobody and is not kept for later.
    condition.Signal();
    EXPECT_EQ(condition.WaitTimeout(10), kWaitTimedOut);
}

TEST(ConditionTest, WaitUntilAPointThatIsPastTimesOutAtOnce) {
    CCondition condition;
    CMutexLocker locker(condition.Mutex());
    // A deadline already past returns at once, and the registration is undone.
    EXPECT_EQ(condition.WaitUntil(std::chrono::steady_clock::now() - std::chrono::seconds(1)), kWaitTimedOut);
    EXPECT_EQ(condition.WaiterCount(), 0);
}

TEST(ConditionTest, BroadcastWithoutWaitersReleasesNothing) {
    CCondition condition;
    EXPECT_EQ(condition.Broadcast(), kWaitSignalled);
    CMutexLocker locker(condition.Mutex());
    // The earlier broadcast found nobody, so no wake-up is waiting to be taken.
    EXPECT_EQ(condition.WaitTimeout(10), kWaitTimedOut);
}

TEST(ConditionTest, SignalWakesOneBroadcastWakesAll) {
    CCondition condition;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            CMutexLocker locker(condition.Mutex());
            // 20 seconds only bounds a hang; every waiter should be woken long before.
            if (condition.WaitTimeout(20000) == kWaitSignalled) ++woken;
        });
    }
    AwaitWaiters(condition, 3);
    condition.Signal();
    while (woken < 1) std::this_thread::yield();
    // Signal moved one waiter from the count to a wake-up, so two stay counted.
    EXPECT_EQ(condition.WaiterCount(), 2);
    EXPECT_EQ(woken, 1);
    condition.Broadcast();
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(woken, 3);
}

TEST(ConditionTest, WaitReturnsWithTheMutexHeld) {
    CCondition condition;
    bool flag = false;
    std::thread waker([&] {
        // The waker can take the mutex only because Wait released it.
        AwaitWaiters(condition, 1);
        CMutexLocker locker(condition.Mutex());
        flag = true;
        condition.Broadcast();
    });
    {
        CMutexLocker locker(condition.Mutex());
        while (!flag) EXPECT_EQ(condition.Wait(), kWaitSignalled);
        EXPECT_TRUE(flag);  // read under the mutex the waker wrote it under
    }
    waker.join();
}
