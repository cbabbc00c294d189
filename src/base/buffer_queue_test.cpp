/*
 * Exercises CBuffer_Queue only through its public calls: order of records, every placement of a
 * record against the end of a small ring, growth that keeps wrapped records, the maximum and the
 * length-field limit, blocking pushes and pops across threads, Abort, and the listener broadcast.
 * Record makes bytes that depend on a length and a seed, so a record popped out of order or
 * corrupted by wrapping fails the comparison. Each test builds its own queue, so nothing is shared
 * between them.
 */
#include "base/buffer_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Byte i is seed + 7 * i, cut to a byte; for example Record(3, 1) is {1, 8, 15}.
std::vector<unsigned char> Record(size_t length, unsigned char seed) {
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
    return bytes;
}

// Collects every text the CLogCapture callback receives while this object lives; used to check
// that a refused record writes exactly one line.
struct LogLines {
    std::vector<std::string> lines;
    CLogCapture capture{[this](int, const std::string& text) { lines.push_back(text); }};
};

}  // namespace

TEST(BufferQueueTest, RecordsComeOutInOrder) {
    CBuffer_Queue queue(16384, 0);
    for (unsigned char i = 0; i < 3; ++i) EXPECT_TRUE(queue.PushBuffer(Record(10, i), false));
    EXPECT_EQ(queue.Count(), 3);
    std::vector<unsigned char> out;
    for (unsigned char i = 0; i < 3; ++i) {
        ASSERT_TRUE(queue.PopBuffer(out, false));
        EXPECT_EQ(out, Record(10, i));
    }
    EXPECT_FALSE(queue.PopBuffer(out, false));
    // A zero-length record is still a record: it takes only its two length bytes and pops as an
    // empty vector, unlike the false of an empty queue.
    EXPECT_TRUE(queue.PushBuffer(Record(0, 0), false));
    ASSERT_TRUE(queue.PopBuffer(out, false));
    EXPECT_TRUE(out.empty());
}

// Every placement of a record against the end of the ring: the length
// field whole before the end, split across it, and the body wrapped.
TEST(BufferQueueTest, WrapAroundAtEveryOffset) {
    const uint32_t ring = 64;
    // Each pass starts from a fresh ring, so the record under test begins exactly at the offset.
    for (uint32_t offset = 0; offset < ring; ++offset) {
        CBuffer_Queue queue(ring, ring);
        std::vector<unsigned char> out;
        // A record of n bytes moves both positions by n + 2, so Record(offset - 2) lands them at
        // offset; for example offset 5 takes Record(3). Offsets 0 and 1 cannot be reached this
        // way, because the smallest record already takes 2 bytes.
        if (offset >= 2) {
            ASSERT_TRUE(queue.PushBuffer(Record(offset - 2, 1), false));
            ASSERT_TRUE(queue.PopBuffer(out, false));
        } else if (offset == 1) {
            // Move both positions by one with a record that fills the ring.
            ASSERT_TRUE(queue.PushBuffer(Record(ring - 3, 1), false));
            // Record(61) takes 63 bytes and Record(0) then takes 2, so the positions end at 65,
            // which is 1 in a 64-byte ring.
            ASSERT_TRUE(queue.PopBuffer(out, false));
            ASSERT_TRUE(queue.PushBuffer(Record(0, 1), false));
            ASSERT_TRUE(queue.PopBuffer(out, false));
        }
        // The record takes 42 bytes: from offset 23 it crosses the end, at 62 the length field
        // fills the last two bytes and the whole body wraps, and at 63 the length field itself is
        // split.
        const auto record = Record(40, static_cast<unsigned char>(offset));
        ASSERT_TRUE(queue.PushBuffer(record, false)) << offset;
        ASSERT_TRUE(queue.PopBuffer(out, false));
        EXPECT_EQ(out, record) << "offset " << offset;
        // The queue is empty before each push, so the 42 bytes always fit and the ring never
        // grows.
        EXPECT_EQ(queue.StorageSize(), ring);
    }
}

TEST(BufferQueueTest, GrowingKeepsWrappedRecords) {
    // One and then three 32-byte records after the wrapped one, so the ring must hold 46 and then
    // 110 bytes of records taken from a 32-byte start.
    for (uint32_t extraRecords : {1u, 3u}) {
        CBuffer_Queue queue(32, 0);
        std::vector<unsigned char> out;
        ASSERT_TRUE(queue.PushBuffer(Record(20, 9), false));
        ASSERT_TRUE(queue.PopBuffer(out, false));
        // Now write at 22: the next record wraps.
        ASSERT_TRUE(queue.PushBuffer(Record(12, 1), false));
        std::vector<std::vector<unsigned char>> expected{Record(12, 1)};
        for (uint32_t i = 0; i < extraRecords; ++i) {
            expected.push_back(Record(30, static_cast<unsigned char>(10 + i)));
            ASSERT_TRUE(queue.PushBuffer(expected.back(), false));
        }
        // The wrapped 14-byte record leaves 18 of 32 bytes, too few for a 32-byte record, so the
        // ring had to grow.
        EXPECT_GT(queue.StorageSize(), 32u);
        for (const auto& record : expected) {
            ASSERT_TRUE(queue.PopBuffer(out, false));
            EXPECT_EQ(out, record);
        }
        EXPECT_EQ(queue.Count(), 0);
    }
}

// Growing moves the wrapped start of the data behind the old end; when the
// growth is smaller than that part, the rest moves down to the start.
TEST(BufferQueueTest, GrowingByLessThanTheWrappedPart) {
    CBuffer_Queue queue(32, 0);
    std::vector<unsigned char> out;
    ASSERT_TRUE(queue.PushBuffer(Record(20, 9), false));
    ASSERT_TRUE(queue.PopBuffer(out, false));
    ASSERT_TRUE(queue.PushBuffer(Record(20, 1), false));  // 22..41 wraps: 12 bytes at the start
    ASSERT_TRUE(queue.PushBuffer(Record(10, 2), false));  // 9 free, grows by 3
    // 35 is 32 plus exactly the 3 missing bytes; the wrapped part is 12 bytes, more than 3, so 3
    // of them move behind the old end and 9 move down to the start.
    EXPECT_EQ(queue.StorageSize(), 35u);
    ASSERT_TRUE(queue.PopBuffer(out, false));
    EXPECT_EQ(out, Record(20, 1));
    ASSERT_TRUE(queue.PopBuffer(out, false));
    EXPECT_EQ(out, Record(10, 2));
}

TEST(BufferQueueTest, MaximumIsNeverExceeded) {
    CBuffer_Queue queue(65536, 65536);
    // 70000 bytes is over kMaxRecord, so the push is refused before any growth.
    EXPECT_FALSE(queue.PushBuffer(Record(70000, 0), false));
    EXPECT_EQ(queue.StorageSize(), 65536u);

    CBuffer_Queue small(16, 64);
    // The 42 bytes do not fit in 16, so this push grows the ring to its 64-byte maximum.
    EXPECT_TRUE(small.PushBuffer(Record(40, 0), false));
    EXPECT_FALSE(small.PushBuffer(Record(40, 1), false));  // full: no waiting
    EXPECT_EQ(small.StorageSize(), 64u);
}

TEST(BufferQueueTest, RecordsOverTheLengthFieldAreRefused) {
    CBuffer_Queue queue(16384, 0);
    LogLines log;
    // One byte over what the 16-bit length field can carry: refused with a single log line, and
    // nothing is queued.
    EXPECT_FALSE(queue.PushBuffer(Record(CBuffer_Queue::kMaxRecord + 1, 0), false));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(queue.Count(), 0);
    // Exactly kMaxRecord bytes is accepted; with no maximum the 16384-byte ring grows to hold it.
    EXPECT_TRUE(queue.PushBuffer(Record(CBuffer_Queue::kMaxRecord, 0), false));
    std::vector<unsigned char> out;
    ASSERT_TRUE(queue.PopBuffer(out, false));
    EXPECT_EQ(out, Record(CBuffer_Queue::kMaxRecord, 0));
}

TEST(BufferQueueTest, WaitingWritersAndReadersMeet) {
    // Records take 3 to 52 bytes in a ring capped at 64, so only one or two fit at a time: the
    // writer often waits for room and the reader often waits for data, across 2000 records.
    CBuffer_Queue queue(64, 64);
    constexpr int kRecords = 2000;
    std::thread writer([&] {
        for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(queue.PushBuffer(Record(1 + i % 50, static_cast<unsigned char>(i)), true));
    });
    std::vector<unsigned char> out;
    for (int i = 0; i < kRecords; ++i) {
        ASSERT_TRUE(queue.PopBuffer(out, true));
        ASSERT_EQ(out, Record(1 + i % 50, static_cast<unsigned char>(i)));
    }
    writer.join();
}

TEST(BufferQueueTest, AbortWakesAWaitingReader) {
    CBuffer_Queue queue(64, 64);
    std::atomic<bool> result{true};
    std::thread reader([&] {
        std::vector<unsigned char> out;
        result = queue.PopBuffer(out, true);
    });
    // Gives the reader time to enter its wait, so Abort wakes a blocked reader.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.Abort();
    reader.join();
    EXPECT_FALSE(result);
}

TEST(BufferQueueTest, ListenerIsBroadcastOnPush) {
    CBuffer_Queue queue(64, 0);
    CCondition wake;
    queue.SetListener(&wake);
    std::atomic<int> result{-1};
    std::atomic<bool> waiting{false};
    // The waiter holds the condition's mutex and waits up to 10 seconds; a signalled result can
    // only come from the push's broadcast.
    std::thread waiter([&] {
        CMutexLocker locker(wake.Mutex());
        waiting = true;
        result = wake.WaitTimeout(10000);
    });
    while (!waiting || wake.WaiterCount() == 0) std::this_thread::yield();
    queue.PushBuffer(Record(3, 0), false);
    waiter.join();
    EXPECT_EQ(result, kWaitSignalled);
}
