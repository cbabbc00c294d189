/*
 * Exercises CSingleInstance in a private runtime directory, set through QUORIX_RUNTIME_DIR, and
 * checks the lock and identifier files it leaves there. Also tests the CThreadKill watchdog
 * callback. Each test gets a temporary directory of its own, so locks from other runs cannot
 * interfere.
 */
#include "app/single_instance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/thread_kill.h"
#include "base/condition.h"
#include "platform/system_dirs.h"
#include "support/temp_dir.h"

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override { SetEnvironment("QUORIX_RUNTIME_DIR", runtime.Path()); }
    CTempDir runtime;
};

}  // namespace

TEST_F(SingleInstanceTest, SecondInstanceSeesTheFirst) {
    // Held through a pointer so it can be destroyed mid-test. That must remove the _PID file and
    // free the lock for third.
    auto first = std::make_unique<CSingleInstance>(".quorix.vigilux.lock", "/var/run");
    EXPECT_FALSE(first->AnotherInstanceRunning());
    EXPECT_TRUE(first->PublishPid());
    EXPECT_TRUE(std::filesystem::exists(runtime.Join("QUORIX_.quorix.vigilux.lock_SINGLEMUTEX.lock")));
    EXPECT_TRUE(std::filesystem::exists(runtime.Join("QUORIX_.quorix.vigilux.lock_PID")));
    {
        CSingleInstance second(".quorix.vigilux.lock", "/var/run");
        EXPECT_TRUE(second.AnotherInstanceRunning());
        // Only the lock holder may publish an identifier.
        EXPECT_FALSE(second.PublishPid());
        // The identifier names this very process, which is never signalled.
        EXPECT_FALSE(second.KillOther());
    }
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(runtime.Join("QUORIX_.quorix.vigilux.lock_PID")));
    CSingleInstance third(".quorix.vigilux.lock", "/var/run");
    EXPECT_FALSE(third.AnotherInstanceRunning());
}

TEST_F(SingleInstanceTest, StaleIdentifierIsNotTrusted) {
    // Left behind by a run that ended: nobody holds the lock.
    runtime.WriteFile("QUORIX_.quorix.vigilux.lock_PID", "1\n");
    CSingleInstance instance(".quorix.vigilux.lock", "/var/run");
    EXPECT_FALSE(instance.AnotherInstanceRunning());
    // The stale file names process 1, but no one holds the lock, so KillOther returns false before
    // reading it.
    EXPECT_FALSE(instance.KillOther());
}

TEST_F(SingleInstanceTest, UnusableRuntimeDirectoryCountsAsAlone) {
    // The path runs through a regular file, so no lock can be created; the instance is unguarded
    // and reports itself alone.
    SetEnvironment("QUORIX_RUNTIME_DIR", runtime.Join("file/sub"));
    runtime.WriteFile("file", "x");
    CSingleInstance instance(".quorix.vigilux.lock", "/var/run");
    EXPECT_FALSE(instance.AnotherInstanceRunning());
    EXPECT_FALSE(instance.PublishPid());
    EXPECT_FALSE(instance.KillOther());
}

TEST(ThreadKillTest, ExpiryCallsTheCallbackOnce) {
    CCondition expired;
    int calls = 0;
    CThreadKill watchdog(0, [&] {
        CMutexLocker locker(expired.Mutex());
        ++calls;
        expired.Broadcast();
    });
    // The mutex is held before Start, so the callback's increment and broadcast cannot slip
    // between the check of calls and the wait.
    CMutexLocker locker(expired.Mutex());
    ASSERT_EQ(watchdog.Start(5), CThread::kStarted);
    while (calls == 0) expired.WaitTimeout(1000);
    EXPECT_EQ(calls, 1);
}

TEST(ThreadKillTest, StoppedBeforeExpiryCallsNothing) {
    bool called = false;
    {
        // The watchdog is destroyed right after it starts, long before its timeout, and the
        // callback must not run.
        CThreadKill watchdog(3600, [&] { called = true; });
        ASSERT_EQ(watchdog.Start(2), CThread::kStarted);
    }
    EXPECT_FALSE(called);
}
