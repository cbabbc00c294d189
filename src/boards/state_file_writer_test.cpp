#include "boards/state_file_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr auto kDeadline = std::chrono::seconds(10);

// A file whose writes can be held at their start.
class HeldFile : public CStateFileWriter::CFile {
public:
    void WriteStateFile() override {
        std::unique_lock<std::mutex> locker(lock);
        ++started;
        writer = std::this_thread::get_id();
        changed.notify_all();
        changed.wait(locker, [this] { return !held; });
        ++finished;
        changed.notify_all();
    }
    void Release() {
        std::lock_guard<std::mutex> locker(lock);
        held = false;
        changed.notify_all();
    }
    bool WaitFor(int& count, int value) {
        std::unique_lock<std::mutex> locker(lock);
        return changed.wait_for(locker, kDeadline, [&] { return count >= value; });
    }

    std::mutex lock;
    std::condition_variable changed;
    bool held = true;
    int started = 0;
    int finished = 0;
    std::thread::id writer;
};

// A board that asks again while its write waits gets one write, not a
// queue of them; a removed file gets no write that was asked for, and
// Remove waits for one that runs.
TEST(StateFileWriterTest, WaitingRequestsAreOneWriteAndRemoveWaitsForARunningOne) {
    CStateFileWriter writer(1);
    HeldFile first;
    HeldFile second;
    HeldFile third;
    writer.Request(first);
    ASSERT_TRUE(first.WaitFor(first.started, 1));
    EXPECT_NE(first.writer, std::this_thread::get_id());
    // While the writer is busy: these wait.
    for (int i = 0; i < 5; ++i) writer.Request(second);
    writer.Request(third);
    writer.Remove(third);

    std::atomic<bool> removed{false};
    std::thread remover([&] {
        writer.Remove(first);
        removed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(removed) << "Remove returned while the write ran";
    first.Release();
    remover.join();
    EXPECT_EQ(first.finished, 1);

    second.Release();
    ASSERT_TRUE(second.WaitFor(second.finished, 1));
    writer.Remove(second);
    EXPECT_EQ(second.started, 1);
    EXPECT_EQ(third.started, 0);
}

// Several threads write, but never one file twice at once: a request that
// comes while the file is written waits for that write, then writes again.
TEST(StateFileWriterTest, AFileIsNeverWrittenByTwoThreadsAtOnce) {
    CStateFileWriter writer(2);
    HeldFile held;
    HeldFile other;
    other.Release();
    writer.Request(held);
    ASSERT_TRUE(held.WaitFor(held.started, 1));
    writer.Request(held);
    writer.Request(other);
    // The free thread passed the waiting file by for the other one.
    ASSERT_TRUE(other.WaitFor(other.finished, 1));
    EXPECT_EQ(held.started, 1);
    held.Release();
    ASSERT_TRUE(held.WaitFor(held.finished, 2));
    writer.Remove(held);
    writer.Remove(other);
}

}  // namespace
