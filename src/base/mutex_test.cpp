#include "base/mutex.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/condition.h"

namespace {

// The misuses the analysis would refuse to compile.
void TakeTwice() QV_NO_THREAD_SAFETY_ANALYSIS {
    CMutex mutex;
    mutex.Lock();
    mutex.Lock();
}

void LetGoWithoutHolding() QV_NO_THREAD_SAFETY_ANALYSIS {
    CMutex mutex;
    mutex.Unlock();
}

}  // namespace

// A lock misused by its own thread would deadlock or corrupt the mutex: the
// program ends at once with a line that names the misuse.
TEST(MutexDeathTest, AMisuseByItsOwnThreadEndsTheProgramWithALine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(TakeTwice(), "CMutex: a thread took a lock that it already holds");
    EXPECT_DEATH(LetGoWithoutHolding(), "CMutex: a thread let go of a lock that it does not hold");
}

// A condition's wait lets go of its mutex and takes it again: the holder
// stays known, so the check never mistakes a waiter for a re-entry.
TEST(MutexTest, TheHolderIsKnownAcrossAConditionWait) {
    CCondition condition;
    CMutexLocker locker(condition.Mutex());
    EXPECT_TRUE(condition.Mutex().HeldByThisThread());
    std::thread other([&condition] { EXPECT_FALSE(condition.Mutex().HeldByThisThread()); });
    other.join();
    EXPECT_EQ(condition.WaitTimeout(1), kWaitTimedOut);
    EXPECT_TRUE(condition.Mutex().HeldByThisThread());
}
