/*
 * Drives WriteFrame and ReadFrame on the accepted end of a real local connection, with a raw peer
 * that sends and collects records exactly as given. The write test checks how a message is split
 * into records. The read tests cover messages split arbitrarily by the peer and a stop event
 * ending a wait. A table of malformed inputs checks the status, error code and length that each
 * one yields, and that the vector comes back empty.
 */
#include "bus/framing.h"

#include <gtest/gtest.h>

#include "bus/bus_test_support.h"
#include "platform/system_error.h"

namespace {

using bus_test::Bytes;
using bus_test::LengthRecord;
using bus_test::RawClient;

// Each byte differs from its neighbour (3, 10, 17, ...), so a record that is split or joined out
// of place shows up as a mismatch.
Bytes Pattern(size_t length) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    return bytes;
}

// A listening endpoint with one raw peer connected to it; the test reads and
// writes frames on the accepted side.
class FramingTest : public bus_test::RuntimeDirTest {
protected:
    // m_socket is the accepted end, which the framing functions work on; m_peer is the raw client
    // on the other side.
    void SetUp() override {
        RuntimeDirTest::SetUp();
        ASSERT_TRUE(m_listener.Listen(Endpoint()));
        m_peer = std::make_unique<RawClient>(Endpoint());
        ASSERT_TRUE(m_peer->IsOpen());
        ASSERT_EQ(m_listener.Accept(m_socket, nullptr), LocalResult::Ok);
    }

    CLocalListener m_listener;
    std::unique_ptr<RawClient> m_peer;
    CLocalSocket m_socket;
};

TEST_F(FramingTest, WritesTheLengthRecordThenRecordsOfAtMost1024Bytes) {
    struct Case {
        size_t length;
        std::vector<size_t> records;
    };
    // 3000 bytes split into 1024, 1024 and 952; exactly 1024 bytes fit one record; a length of 0
    // sends the length record alone.
    const Case cases[] = {{2, {4, 2}}, {3000, {4, 1024, 1024, 952}}, {1024, {4, 1024}}, {0, {4}}};
    for (const Case& c : cases) {
        Bytes message = Pattern(c.length);
        ASSERT_EQ(WriteFrame(m_socket, message.data(), static_cast<uint32_t>(message.size()), 1000).status,
                  FrameStatus::Ok);
        std::vector<Bytes> records = m_peer->ReceiveMessageRecords();
        std::vector<size_t> sizes;
        Bytes joined;
        for (size_t i = 0; i < records.size(); ++i) {
            sizes.push_back(records[i].size());
            // Record 0 is the length, so only the later records make up the joined message.
            if (i > 0) {
                joined.insert(joined.end(), records[i].begin(), records[i].end());
            }
        }
        EXPECT_EQ(sizes, c.records) << c.length;
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records[0], LengthRecord(static_cast<uint32_t>(c.length)));
        EXPECT_EQ(joined, message);
    }
}

TEST_F(FramingTest, ReadsWhatThePeerFramed) {
    // Records of any size up to 1024 make up a message, however the peer splits it.
    ASSERT_TRUE(m_peer->Send(LengthRecord(1500)));
    Bytes message = Pattern(1500);
    ASSERT_TRUE(m_peer->Send(Bytes(message.begin(), message.begin() + 700)));
    ASSERT_TRUE(m_peer->Send(Bytes(message.begin() + 700, message.end())));
    // A zero-length frame follows, so that the second read shows an empty message being returned.
    ASSERT_TRUE(m_peer->Send(LengthRecord(0)));

    std::vector<unsigned char> read;
    FrameResult result = ReadFrame(m_socket, nullptr, kMaxMessageSize, 1000, 1000, read);
    ASSERT_EQ(result.status, FrameStatus::Ok);
    EXPECT_EQ(read, message);
    // The extra byte shows that ReadFrame clears the vector instead of appending to it.
    read.push_back(1);
    ASSERT_EQ(ReadFrame(m_socket, nullptr, kMaxMessageSize, 1000, 1000, read).status, FrameStatus::Ok);
    EXPECT_TRUE(read.empty());
}

TEST_F(FramingTest, StopEventEndsAWaitingRead) {
    CStopEvent stop;
    stop.Set();
    std::vector<unsigned char> read;
    // With the stop already set, even an unlimited first wait ends at once.
    EXPECT_EQ(ReadFrame(m_socket, &stop, kMaxMessageSize, -1, 1000, read).status, FrameStatus::Stopped);

    stop.Reset();
    // Ten bytes are announced but only three are sent, and the record wait is -1, so only the stop
    // set by the other thread can end the read mid-message.
    ASSERT_TRUE(m_peer->Send(LengthRecord(10)));
    ASSERT_TRUE(m_peer->Send(Bytes(3, 1)));
    std::thread setter([&] { stop.Set(); });
    EXPECT_EQ(ReadFrame(m_socket, &stop, kMaxMessageSize, -1, -1, read).status, FrameStatus::Stopped);
    setter.join();
}

// One malformed input: the records the peer sends, whether it closes afterwards, and the status,
// error and length expected back.
struct BadInput {
    const char* name;
    std::vector<Bytes> records;
    bool closeAfter;
    FrameStatus status;
    int error;
    uint32_t length;
};

class FramingBadInputTest : public FramingTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(FramingBadInputTest, IsRefusedWithoutAllocatingTheAnnouncedLength) {
    const BadInput& input = GetParam();
    for (const Bytes& record : input.records) {
        ASSERT_TRUE(m_peer->Send(record));
    }
    if (input.closeAfter) {
        m_peer->Close();
    }
    std::vector<unsigned char> read;
    // The 200 ms record wait makes the stalled case time out quickly.
    FrameResult result = ReadFrame(m_socket, nullptr, kMaxMessageSize, 1000, 200, read);
    EXPECT_EQ(result.status, input.status);
    EXPECT_EQ(result.error, input.error);
    EXPECT_EQ(result.length, input.length);
    // Every failure path leaves the vector empty, including TooLarge, which never resizes it.
    EXPECT_TRUE(read.empty());
}

// A length sent with its bytes arrives as one 6-byte record. A 2000-byte record overflows the
// 1024-byte first buffer and is expected with its full size. 65536 is one over kMaxMessageSize. A
// 20-byte record where only 10 bytes remain comes back Truncated, hence TooLong. Test names come
// from the name field.
INSTANTIATE_TEST_SUITE_P(
    Framing, FramingBadInputTest,
    ::testing::Values(
        BadInput{"length_and_bytes_in_one_record", {{2, 0, 0, 0, 0x5A, 0x12}}, false, FrameStatus::BadLengthRecord,
                 SystemErrorCode(SystemErrorKind::BadMessage), 6},
        BadInput{"short_length_record", {{2, 0, 0}}, false, FrameStatus::BadLengthRecord, SystemErrorCode(SystemErrorKind::BadMessage), 3},
        BadInput{"empty_record", {{}}, false, FrameStatus::BadLengthRecord, SystemErrorCode(SystemErrorKind::BadMessage), 0},
        BadInput{"record_longer_than_1024", {Bytes(2000, 1)}, false, FrameStatus::BadLengthRecord, SystemErrorCode(SystemErrorKind::BadMessage), 2000},
        BadInput{"four_gigabytes", {LengthRecord(0xFFFFFFFF)}, false, FrameStatus::TooLarge, SystemErrorCode(SystemErrorKind::TooLong), 0xFFFFFFFF},
        BadInput{"one_over_the_limit", {LengthRecord(65536)}, false, FrameStatus::TooLarge, SystemErrorCode(SystemErrorKind::TooLong), 65536},
        BadInput{"closed_mid_message", {LengthRecord(10), Bytes(4, 1)}, true, FrameStatus::DataError, SystemErrorCode(SystemErrorKind::BrokenPipe), 10},
        BadInput{"stalled_mid_message", {LengthRecord(10), Bytes(4, 1)}, false, FrameStatus::DataError, SystemErrorCode(SystemErrorKind::TimedOut),
                 10},
        BadInput{"record_past_the_end", {LengthRecord(10), Bytes(20, 1)}, false, FrameStatus::DataError, SystemErrorCode(SystemErrorKind::TooLong),
                 10},
        BadInput{"empty_record_mid_message", {LengthRecord(10), Bytes{}}, false, FrameStatus::DataError, SystemErrorCode(SystemErrorKind::BadMessage),
                 10},
        BadInput{"closed_before_anything", {}, true, FrameStatus::Closed, 0, 0}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

}  // namespace
