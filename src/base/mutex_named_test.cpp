/*
 * Tests the machine-wide named mutex in one process: opening without a creator, two objects
 * sharing one lock across threads, unlock without a lock, and a locker with no handle. Each test
 * first points QUORIX_RUNTIME_DIR at its own new temporary directory.
 */
#include "base/mutex_named.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/log.h"
#include "platform/system_dirs.h"
#include "support/temp_dir.h"

namespace {

class MutexNamedTest : public ::testing::Test {
protected:
    void SetUp() override { SetEnvironment("QUORIX_RUNTIME_DIR", runtime.Path()); }
    CTempDir runtime;
};

}  // namespace

TEST_F(MutexNamedTest, OpenWithoutAMonitorFailsQuietly) {
    int logged = 0;
    CLogCapture capture([&](int, const std::string&) { ++logged; });
    CMutexNamed mutex;
    // Open finds no created mutex, returns 1 and logs nothing; Lock then returns 1 for the missing
    // handle.
    EXPECT_EQ(mutex.Open("VigiluxFiles"), 1);
    EXPECT_FALSE(mutex.IsSet());
    EXPECT_EQ(mutex.Lock(), 1);
    EXPECT_EQ(logged, 0);
}

TEST_F(MutexNamedTest, CreateThenOpenShareOneLock) {
    CMutexNamed created;
    EXPECT_EQ(created.Create("VigiluxFiles"), 0);
    EXPECT_EQ(created.Name(), "QUORIX_VigiluxFiles_MUTEX");
    EXPECT_EQ(created.Create("VigiluxFiles"), 1);

    CMutexNamed opened;  // as a command-line run would, in another process
    ASSERT_EQ(opened.Open("VigiluxFiles"), 0);

    ASSERT_EQ(created.Lock(), 0);
    EXPECT_EQ(created.Lock(), 0);  // recursive within the thread
    std::atomic<bool> acquired{false};
    // The two objects have separate local mutexes, so only the shared machine-wide lock can block
    // this thread.
    std::thread other([&] {
        EXPECT_EQ(opened.Lock(), 0);
        acquired = true;
        EXPECT_EQ(opened.Unlock(), 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(acquired);
    EXPECT_EQ(created.Unlock(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Depth is still 1 after the first Unlock, so the shared lock stays held until the second.
    EXPECT_FALSE(acquired);
    EXPECT_EQ(created.Unlock(), 0);
    other.join();
    EXPECT_TRUE(acquired);
}

TEST_F(MutexNamedTest, UnlockWithoutLockIsAnError) {
    CMutexNamed mutex;
    ASSERT_EQ(mutex.Create("VigiluxFiles"), 0);
    // Depth 0 means nothing to release, which returns 5.
    EXPECT_EQ(mutex.Unlock(), 5);
}

TEST_F(MutexNamedTest, LockerDoesNothingWithoutAHandle) {
    CMutexNamed mutex;
    CMutexNamedLocker locker(mutex);
    EXPECT_FALSE(mutex.IsSet());
}
