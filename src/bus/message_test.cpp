/*
 * Checks the exact bytes that message.cpp produces for the known messages and answers, and how
 * type, command and payload resize a message. It also checks that a view writes into foreign bytes
 * until it needs more room, and that envelopes carry tag and message through a CBuffer_Queue and
 * back. Expected bytes are spelled out, so any change to the header arithmetic or the answer
 * layout fails here.
 */
#include "bus/message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "base/buffer_queue.h"
#include "bus/message_internal.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each case builds its message through a factory, because MakeAnswer returns a pointer while the
// other cases configure an object.
struct ByteCase {
    const char* name;
    std::function<std::unique_ptr<CMessage>()> make;
    Bytes expected;
};

TEST(Message, ByteLayoutOfTheKnownMessages) {
    // Client type 11 gives 0x5A and service type 14 gives 0x72. The version reply carries 1.3.6 as
    // 06 00 03 01. The answer to command 13 (0x0D) starts with 0x0E = 0x08 | 0x04 | (0x5A & 3),
    // then code 1 as 01 00, then the request. 110 is 0x6E.
    const ByteCase cases[] = {
        {"default client message", [] { return std::make_unique<CMessageClient>(); }, {0x5A, 0x00}},
        {"service command", [] { return std::make_unique<CMsgServiceVigilux>(); }, {0x72, 0x0B}},
        {"version reply",
         [] {
             auto reply = std::make_unique<CMessageClient>(ClientCommand::Version);
             reply->SetPayload({0x06, 0x00, 0x03, 0x01});
             return reply;
         },
         {0x5A, 0x12, 0x06, 0x00, 0x03, 0x01}},
        {"answer to an unsupported command",
         [] { return MakeAnswer(CMessageClient(ClientCommand::Unsupported), kAnswerUnsupported); },
         {0x0E, 0x01, 0x00, 0x5A, 0x0D}},
        {"answer copies the low header bits",
         [] {
             unsigned char request[] = {0x5B, 0x20, 0x7F};
             return MakeAnswer(CMessage(request, sizeof(request)), 0x1234);
         },
         {0x0F, 0x34, 0x12, 0x5B, 0x20, 0x7F}},
        {"answer to an empty request", [] { return MakeAnswer(CMessage(), 110); }, {0x0C, 0x6E, 0x00}},
        {"notification with payload",
         [] {
             auto up = std::make_unique<CMessageClient>(Notification::LinkState);
             const unsigned char one = 1;
             up->SetPayload(&one, 1);
             return up;
         },
         {0x5A, 0x11, 0x01}},
    };
    for (const ByteCase& c : cases) {
        std::unique_ptr<CMessage> message = c.make();
        ASSERT_NE(message, nullptr) << c.name;
        EXPECT_EQ(message->Bytes(), c.expected) << c.name;
    }
}

TEST(Message, TypeCommandAndPayloadResizeTheMessage) {
    CMessage message;
    EXPECT_FALSE(message.IsValid());
    EXPECT_FALSE(message.GetType().has_value());
    EXPECT_FALSE(message.GetCommand().has_value());

    // A command on an empty message gets a zero header rather than garbage.
    ASSERT_TRUE(message.SetCommand(17));
    EXPECT_EQ(message.Bytes(), (Bytes{0x00, 17}));

    ASSERT_TRUE(message.SetPayload({1, 2, 3}));
    // SetType cuts the message to its header, so the payload 1, 2, 3 is gone, and type 13 reads
    // 0x6A.
    ASSERT_TRUE(message.SetType(MessageType::Internal));
    EXPECT_EQ(message.Bytes(), (Bytes{0x6A}));
    EXPECT_EQ(message.GetType(), MessageType::Internal);
    EXPECT_EQ(message.GetPayload(), Bytes{});

    ASSERT_TRUE(message.SetCommand(InternalCommand::ConfigWritten));
    ASSERT_TRUE(message.SetPayload({9, 8}));
    EXPECT_EQ(message.GetCommand(), CodeByte(InternalCommand::ConfigWritten));
    EXPECT_EQ(message.GetPayload(), (Bytes{9, 8}));
    // A new command drops the payload.
    ASSERT_TRUE(message.SetCommand(5));
    EXPECT_EQ(message.Bytes(), (Bytes{0x6A, 5}));
}

TEST(Message, DataOfPlainMessagesStartsAfterTheHeader) {
    CMessage message;
    // Type 12 gives the header 0x62.
    message.SetType(MessageType::ConnectionClosed);
    const unsigned char data[] = {'a', 'b'};
    ASSERT_TRUE(message.SetData(data, 2));
    EXPECT_EQ(message.Bytes(), (Bytes{0x62, 'a', 'b'}));
    // Zero-length data leaves all three bytes as they are.
    ASSERT_TRUE(message.SetData(data, 0));
    EXPECT_EQ(message.Size(), 3u);

    CBufferBase<unsigned char> view = message.GetData();
    EXPECT_FALSE(view.Owns());
    ASSERT_EQ(view.Size(), 2u);
    EXPECT_EQ(view.Data(), message.Data() + 1);
}

TEST(Message, ViewWritesIntoTheBytesItWatches) {
    unsigned char bytes[] = {0x5A, 0x12, 0xEE};
    CMessage view(bytes, sizeof(bytes));
    EXPECT_FALSE(view.Owns());
    // This fits in the three watched bytes, so the write lands in the array itself.
    ASSERT_TRUE(view.SetCommand(17));
    EXPECT_EQ(bytes[1], 17);
    // Needing more room than the view has turns it into an owned copy.
    ASSERT_TRUE(view.SetPayload({1, 2, 3, 4}));
    EXPECT_TRUE(view.Owns());
    // The array keeps its third byte once the message owns a copy.
    EXPECT_EQ(bytes[2], 0xEE);
}

TEST(Message, ServiceMessageKnowsItsType) {
    CMsgServiceVigilux service;
    EXPECT_TRUE(service.IsServiceMessage());
    // The type is now 11, so the check fails even though the object is still a CMsgServiceVigilux.
    service.SetType(MessageType::Client);
    EXPECT_FALSE(service.IsServiceMessage());
}

TEST(MessageInternal, EnvelopeCarriesTagAndMessageThroughTheQueue) {
    CBuffer_Queue queue(16384, 0);
    CMessageClient message(ClientCommand::TestMail);
    message.SetPayload({'<', 'm', '>'});
    ASSERT_TRUE(QueueMessage(queue, message, nullptr));

    std::unique_ptr<CMessage_Internal> envelope = TakeQueuedMessage(queue, false);
    ASSERT_NE(envelope, nullptr);
    // The tag plus header, command and three payload bytes.
    EXPECT_EQ(envelope->Size(), kSenderTagSize + 5);
    EXPECT_EQ(envelope->Sender(), nullptr);
    EXPECT_EQ(envelope->Message().Bytes(), message.Bytes());
    EXPECT_EQ(envelope->Property().Bytes(), message.Bytes());
    // Message() views the envelope's bytes instead of copying them.
    EXPECT_FALSE(envelope->Message().Owns());
    EXPECT_EQ(TakeQueuedMessage(queue, false), nullptr);
}

TEST(MessageInternal, ShortOrEmptyEnvelopesHaveNoMessage) {
    // Cases: no bytes, three bytes (shorter than a pointer-sized tag), and a zero tag with no
    // message after it.
    const Bytes cases[] = {{}, {1, 2, 3}, Bytes(kSenderTagSize, 0)};
    for (const Bytes& queued : cases) {
        CMessage_Internal envelope(queued);
        EXPECT_EQ(envelope.Sender(), nullptr);
        EXPECT_FALSE(envelope.Message().IsValid()) << queued.size();
    }
}

TEST(MessageInternal, QueueRefusesWhatItCannotCarry) {
    CBuffer_Queue queue(16384, 0);
    CMessage large;
    ASSERT_TRUE(large.SetSize(kMaxQueuedMessage + 1));
    std::memset(large.Data(), 0x5A, large.Size());
    // One byte over kMaxQueuedMessage is refused before an envelope is built; exactly the limit
    // passes and comes back whole.
    EXPECT_FALSE(QueueMessage(queue, large, nullptr));
    ASSERT_TRUE(large.SetSize(kMaxQueuedMessage));
    EXPECT_TRUE(QueueMessage(queue, large, nullptr));
    EXPECT_EQ(TakeQueuedMessage(queue, false)->Message().Size(), kMaxQueuedMessage);
}

}  // namespace
