#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/condition.h"

namespace {

// Sleeps on its condition until asked to stop; counts RequestStop calls.
class CSleeper : public CThread {
public:
    CSleeper() : CThread(1) {}
    ~CSleeper() override { Stop(); }
    void RequestStop() override {
        ++stopRequests;
        CThread::RequestStop();
        CMutexLocker locker(m_wake.Mutex());
        m_wake.Broadcast();
    }
    std::atomic<int> stopRequests{0};

protected:
    uint32_t Run() override {
        CMutexLocker locker(m_wake.Mutex());
        while (!StopRequested()) m_wake.WaitTimeout(1000);
        return 7;
    }

private:
    CCondition m_wake;
};

class CQuick : public CThread {
public:
    CQuick() : CThread(0) {}
    ~CQuick() override { Stop(); }
    void RequestStop() override {
        ++stopRequests;
        CThread::RequestStop();
    }
    std::atomic<int> stopRequests{0};

protected:
    uint32_t Run() override { return 3; }
};

}  // namespace

TEST(ThreadTest, StopWakesTheBody) {
    CSleeper thread;
    ASSERT_EQ(thread.Start(2), CThread::kStarted);
    EXPECT_TRUE(thread.IsRunning());
    thread.Stop();  // would wait for the body's 1000 ms sleep without the wake-up
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.stopRequests, 1);
}

TEST(ThreadTest, WaitReturnsTheExitCodeOfARunningBody) {
    CSleeper thread;
    ASSERT_EQ(thread.Start(2), CThread::kStarted);
    // The body ends only on the stop request, which comes while Wait waits.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        thread.RequestStop();
    });
    EXPECT_EQ(thread.Wait(), 7u);
    stopper.join();
}

TEST(ThreadTest, StartingTwiceCreatesNoSecondThread) {
    CSleeper thread;
    EXPECT_EQ(thread.Start(9), CThread::kStarted);  // counts as 5; unprivileged runs stay normal
    EXPECT_EQ(thread.Start(2), CThread::kAlreadyStarted);
    thread.Stop();
    EXPECT_EQ(thread.stopRequests, 1);
    EXPECT_EQ(thread.Start(2), CThread::kAlreadyStarted);
}

TEST(ThreadTest, WaitOnANeverStartedThreadReturnsAtOnce) {
    CSleeper thread;
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.Wait(), 0u);
    thread.Stop();
    EXPECT_EQ(thread.stopRequests, 0);
}

TEST(ThreadTest, EndConditionWakesTheOwnerAndStopSkipsRequestStop) {
    CCondition ended;
    CQuick thread;
    thread.SetEndCondition(&ended);
    {
        CMutexLocker locker(ended.Mutex());
        ASSERT_EQ(thread.Start(-1), CThread::kStarted);
        while (thread.IsRunning()) ended.WaitTimeout(1000);
    }
    EXPECT_EQ(thread.Wait(), 0u);  // ended with an end condition: nothing to wait for
    thread.Stop();
    EXPECT_EQ(thread.stopRequests, 0);
}
