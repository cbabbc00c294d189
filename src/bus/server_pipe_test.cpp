/*
 * Tests the pipe server end to end with raw clients on the runtime directory's endpoint. The
 * fixture wires the callbacks the way the alarm server does, and HandleNext plays its loop over a
 * CBuffer_Queue. The tests follow messages and their sender references through the queue. They
 * check that leaving, bad framing, a client that never reads, a client past the limit and a stop
 * each end only the connection concerned. They also check that connections, descriptors and
 * threads return to the counts taken after setup.
 */
#include "bus/server_pipe.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/buffer_queue.h"
#include "bus/bus_test_support.h"
#include "bus/message.h"
#include "bus/message_internal.h"
#include "bus/server_pipe_connection.h"
#include "platform/system_dirs.h"

namespace {

using bus_test::Bytes;
using bus_test::LengthRecord;
using bus_test::RawClient;
using bus_test::WaitUntil;

// Whole messages are compared byte for byte; kVersionReply is kVersionRequest followed by the
// payload that HandleNext sets.
const Bytes kVersionRequest = {0x5A, 0x12};
const Bytes kVersionReply = {0x5A, 0x12, 0x06, 0x00, 0x03, 0x01};
// What each client receives from the stopping callback's
// CMessageClient(Notification::ServerStopping).
const Bytes kStopping = {0x5A, 0x0E};

// A pipe server wired the way the alarm server wires it: messages and closed
// connections go into a queue with their connection, and a stopping server
// sends notification 14. The test plays the alarm server's loop.
class ServerPipeTest : public bus_test::RuntimeDirTest {
protected:
    void SetUp() override {
        RuntimeDirTest::SetUp();
        // Each test gets a fresh server; TearDown deletes it before it drains the queue.
        m_server = std::make_unique<CServerPipe>();
        m_server->SetCreatedHook([this](CServerPipeConnection& connection) {
            connection.SetMessageHandler([this](CServerPipeConnection& sender, const CMessage& message) {
                // Runs on the connection's thread. The queued envelope holds one more sender
                // reference, as the RefCount check in the first test shows.
                QueueMessage(m_queue, message, &sender);
            });
        });
        m_server->SetDroppedCallback([this](CServerPipeConnection& connection) {
            // Queues a ConnectionClosed envelope only. HandleNext later calls CloseConnection,
            // which does nothing when the reaper has already unlisted the connection.
            CMessage closed;
            closed.SetType(MessageType::ConnectionClosed);
            QueueMessage(m_queue, closed, &connection);
        });
        m_server->SetStoppingCallback([](CServerPipeConnection& connection) {
            connection.SetMessage(CMessageClient(Notification::ServerStopping));
        });
        ASSERT_EQ(m_server->Start(2), CThread::kStarted);
        // Clients made in a test need the endpoint to be bound already.
        ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(Endpoint()); }));
        // Taken with the server, the reaper and the endpoint all in place, so NothingLeft compares
        // against a running server that has no clients.
        m_baseDescriptors = bus_test::OpenDescriptors();
        m_baseThreads = bus_test::Threads();
    }

    void TearDown() override {
        // Deleting the server stops every connection thread first, so no handler can add to the
        // queue while it is drained.
        m_server.reset();
        while (TakeQueuedMessage(m_queue, false)) {
        }
    }

    std::unique_ptr<CMessage_Internal> NextEnvelope() {
        std::unique_ptr<CMessage_Internal> envelope;
        // Returns null when WaitUntil gives up; HandleNext turns that into nullopt.
        WaitUntil([&] { return (envelope = TakeQueuedMessage(m_queue, false)) != nullptr; });
        return envelope;
    }

    // Plays the alarm server: answers a version request, lets go of closed
    // connections; returns the type of what it handled.
    std::optional<MessageType> HandleNext() {
        std::unique_ptr<CMessage_Internal> envelope = NextEnvelope();
        if (!envelope) {
            return std::nullopt;
        }
        // A ConnectionClosed envelope is answered with CloseConnection, and a version request is
        // answered on its sender. Anything else is only reported by its type.
        if (envelope->Message().GetType() == MessageType::ConnectionClosed) {
            m_server->CloseConnection(envelope->Sender());
        } else if (envelope->Message().Bytes() == kVersionRequest) {
            CMessageClient reply(ClientCommand::Version);
            reply.SetPayload({0x06, 0x00, 0x03, 0x01});
            envelope->Sender()->SetMessage(reply);
        }
        return envelope->Message().GetType();
    }

    void ExpectRoundTrip(RawClient& client) {
        ASSERT_TRUE(client.SendMessage(kVersionRequest));
        ASSERT_EQ(HandleNext(), MessageType::Client);
        EXPECT_EQ(client.ReceiveMessage(), kVersionReply);
    }

    bool NothingLeft() {
        // Counts at or below the baselines show that each connection's socket and thread are gone,
        // not just its list entry.
        return m_server->ConnectionCount() == 0 && bus_test::OpenDescriptors() <= m_baseDescriptors &&
               bus_test::Threads() <= m_baseThreads;
    }

    CBuffer_Queue m_queue{16384, 0};
    std::unique_ptr<CServerPipe> m_server;
    int m_baseDescriptors = 0;
    int m_baseThreads = 0;
};

TEST_F(ServerPipeTest, MessageReachesTheQueueWithItsConnectionAndTheReplyGoesBack) {
    RawClient client(Endpoint());
    ASSERT_TRUE(client.IsOpen());
    ASSERT_TRUE(client.SendMessage(kVersionRequest));
    std::unique_ptr<CMessage_Internal> envelope = NextEnvelope();
    ASSERT_NE(envelope, nullptr);
    ASSERT_NE(envelope->Sender(), nullptr);
    EXPECT_EQ(envelope->Message().Bytes(), kVersionRequest);
    EXPECT_EQ(m_server->ConnectionCount(), 1);
    // The list's reference and the envelope's.
    EXPECT_EQ(envelope->Sender()->RefCount(), 2);

    CMessageClient reply(ClientCommand::Version);
    reply.SetPayload({0x06, 0x00, 0x03, 0x01});
    ASSERT_TRUE(envelope->Sender()->SetMessage(reply));
    std::vector<Bytes> records = client.ReceiveMessageRecords();
    // The reply arrives as two records: a length record for its 6 bytes, then the bytes.
    EXPECT_EQ(records, (std::vector<Bytes>{LengthRecord(6), kVersionReply}));
}

TEST_F(ServerPipeTest, AClientThatLeavesIsReportedOnceAndItsConnectionDeleted) {
    bus_test::LogLines log;
    {
        RawClient client(Endpoint());
        ExpectRoundTrip(client);
    }
    // The reaper has already unlisted the connection, so CloseConnection here finds nothing.
    ASSERT_EQ(HandleNext(), MessageType::ConnectionClosed);
    EXPECT_TRUE(WaitUntil([&] { return NothingLeft(); }));
    // Exactly one ConnectionClosed envelope, since nothing else reports the same connection.
    EXPECT_EQ(TakeQueuedMessage(m_queue, false), nullptr);
    // Leaving is no failure.
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ServerPipeTest, StoppingSendsNotification14ToEveryClientBeforeClosing) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<RawClient>(Endpoint()));
    }
    ASSERT_TRUE(WaitUntil([&] { return m_server->ConnectionCount() == 3; }));
    // Deleting the server runs the stopping callback for each of the 3 connections before their
    // threads are stopped.
    m_server.reset();
    for (auto& client : clients) {
        EXPECT_EQ(client->ReceiveMessage(), kStopping);
        // The message comes before the close because the callback writes it before that
        // connection's RequestStop.
        EXPECT_TRUE(client->WaitClosed());
    }
    EXPECT_FALSE(std::filesystem::exists(Endpoint()));
}

// One bad client: the raw records it sends, whether the test closes it or waits for the server to
// close it, and the expected log line.
struct BadClient {
    const char* name;
    std::vector<Bytes> records;
    bool closeAfter;
    const char* logged;
};

class ServerPipeBadInputTest : public ServerPipeTest, public ::testing::WithParamInterface<BadClient> {};

TEST_P(ServerPipeBadInputTest, DropsThatClientWithALogLineAndServesTheOthers) {
    const BadClient& input = GetParam();
    bus_test::LogLines log;
    RawClient good(Endpoint());
    // A good client served before and after the bad one shows that only the bad one is dropped.
    ExpectRoundTrip(good);
    {
        RawClient bad(Endpoint());
        for (const Bytes& record : input.records) {
            ASSERT_TRUE(bad.Send(record));
        }
        // When closeAfter is set, the client abandons its half-sent message itself; otherwise the
        // server has to close it.
        if (input.closeAfter) {
            bad.Close();
        } else {
            EXPECT_TRUE(bad.WaitClosed());
        }
        EXPECT_TRUE(log.WaitFor(input.logged)) << input.logged;
    }
    ASSERT_EQ(HandleNext(), MessageType::ConnectionClosed);
    ExpectRoundTrip(good);
    EXPECT_EQ(m_server->ConnectionCount(), 1);
}

// Each case breaks the framing at a different point. The cases are: a length record with extra
// bytes, lengths 0xFFFFFFFF and kMaxQueuedMessage + 1, a close after 1024 of 3000 announced bytes,
// and 3 bytes sent after announcing 2.
INSTANTIATE_TEST_SUITE_P(
    ServerPipe, ServerPipeBadInputTest,
    ::testing::Values(
        BadClient{"length_and_bytes_in_one_record", {{2, 0, 0, 0, 0x5A, 0x12}}, false,
                  "CServerPipeConnection::WaitForRead failed read data size"},
        BadClient{"four_gigabytes", {LengthRecord(0xFFFFFFFF)}, false,
                  "CServerPipeConnection::WaitForRead message too large (4294967295 bytes)"},
        BadClient{"more_than_the_queue_carries", {LengthRecord(kMaxQueuedMessage + 1)}, false,
                  "CServerPipeConnection::WaitForRead message too large"},
        BadClient{"closed_mid_message", {LengthRecord(3000), Bytes(1024, 0x5A)}, true,
                  "CServerPipeConnection::ReadFile failed"},
        BadClient{"record_past_the_end", {LengthRecord(2), Bytes(3, 0x5A)}, false,
                  "CServerPipeConnection::ReadFile failed"}),
    [](const ::testing::TestParamInfo<BadClient>& info) { return std::string(info.param.name); });

TEST_F(ServerPipeTest, ZeroLengthMessageReachesTheHandlerEmpty) {
    RawClient client(Endpoint());
    // A length record of 0 with no body is a complete message.
    ASSERT_TRUE(client.Send(LengthRecord(0)));
    std::unique_ptr<CMessage_Internal> envelope = NextEnvelope();
    ASSERT_NE(envelope, nullptr);
    EXPECT_NE(envelope->Sender(), nullptr);
    // Zero bytes give an empty view, which reports IsValid false.
    EXPECT_FALSE(envelope->Message().IsValid());
    // Releases the envelope's sender reference; the connection stays listed and keeps serving.
    envelope.reset();
    ExpectRoundTrip(client);
}

TEST_F(ServerPipeTest, SilentAndHalfFinishedClientsHoldUpNeitherOthersNorTheStop) {
    RawClient silent(Endpoint());
    RawClient half(Endpoint());
    // half announces 100 bytes but sends only 10, so its thread stays inside ReadFrame.
    ASSERT_TRUE(half.Send(LengthRecord(100)));
    ASSERT_TRUE(half.Send(Bytes(10, 0x5A)));
    for (int i = 0; i < 3; ++i) {
        RawClient other(Endpoint());
        ExpectRoundTrip(other);
        other.Close();
        ASSERT_EQ(HandleNext(), MessageType::ConnectionClosed);
    }
    // Only the two stalled clients are still listed after the three others came and went.
    EXPECT_EQ(m_server->ConnectionCount(), 2);
    // The stop event ends both waiting reads, so the deletion does not wait for the record
    // timeout.
    m_server.reset();
    EXPECT_TRUE(silent.WaitClosed());
    EXPECT_TRUE(half.WaitClosed());
}

TEST_F(ServerPipeTest, AThousandClientsComingAndGoingLeaveNothingBehind) {
    // Far more than kMaxConnections. Each client closes at the end of its iteration, and
    // WaitForClient's wait for room covers a reaper that falls behind.
    constexpr int kClients = 1000;
    for (int i = 0; i < kClients; ++i) {
        RawClient client(Endpoint());
        ASSERT_TRUE(client.IsOpen()) << i;
        ASSERT_TRUE(client.SendMessage({0x5A, static_cast<unsigned char>(i)})) << i;
    }
    int messages = 0;
    int closed = 0;
    while (closed < kClients) {
        std::optional<MessageType> type = HandleNext();
        ASSERT_TRUE(type.has_value()) << messages << " messages, " << closed << " closed";
        (type == MessageType::ConnectionClosed ? closed : messages)++;
    }
    // A client's message and its close may be handled in either order, so only the totals are
    // checked.
    EXPECT_EQ(messages, kClients);
    EXPECT_TRUE(WaitUntil([&] { return NothingLeft(); }))
        << m_server->ConnectionCount() << " connections, " << bus_test::OpenDescriptors() << " descriptors (were "
        << m_baseDescriptors << "), " << bus_test::Threads() << " threads (were " << m_baseThreads << ")";
}

TEST_F(ServerPipeTest, ClientsPastTheLimitAreRefusedAndTheOthersServed) {
    bus_test::LogLines log;
    std::vector<std::unique_ptr<RawClient>> clients;
    // Fills the list to exactly kMaxConnections, 64.
    for (int i = 0; i < CServerPipe::kMaxConnections; ++i) clients.push_back(std::make_unique<RawClient>(Endpoint()));
    ASSERT_TRUE(WaitUntil([&] { return m_server->ConnectionCount() == CServerPipe::kMaxConnections; }));
    // The listener accepts the 65th client. It then finds the list full for kRoomWaitMs, 1000 ms
    // polled every 10 ms, and is closed.
    RawClient refused(Endpoint());
    EXPECT_TRUE(refused.WaitClosed());
    EXPECT_TRUE(log.WaitFor("CServerPipe too many clients (64): one more refused"));
    EXPECT_EQ(m_server->ConnectionCount(), CServerPipe::kMaxConnections);
    ExpectRoundTrip(*clients.back());

    // One leaves: the next comes in.
    clients.front()->Close();
    ASSERT_EQ(HandleNext(), MessageType::ConnectionClosed);
    // Once one connection is reaped the count drops to 63, so the next client is listed.
    RawClient next(Endpoint());
    ExpectRoundTrip(next);
}

TEST_F(ServerPipeTest, DropConnectionLetsTheClientGoAfterTheLastReference) {
    RawClient client(Endpoint());
    ASSERT_TRUE(client.SendMessage({0x5A, CodeByte(ClientCommand::Disconnect)}));
    std::unique_ptr<CMessage_Internal> request = NextEnvelope();
    ASSERT_NE(request, nullptr);
    // DropConnection runs the dropped callback, so a ConnectionClosed envelope is queued before
    // the connection leaves the list.
    m_server->DropConnection(request->Sender());
    EXPECT_EQ(m_server->ConnectionCount(), 0);
    // Only the queued envelopes keep it now: the request and the type 12.
    EXPECT_EQ(request->Sender()->RefCount(), 2);
    // Remove has stopped the thread, and Run shut the socket down at its end, so the client sees
    // the close while the type-12 envelope still holds a reference.
    request.reset();
    EXPECT_TRUE(client.WaitClosed());
    client.Close();
    // Freeing this last envelope releases the last reference, which deletes the connection.
    ASSERT_EQ(HandleNext(), MessageType::ConnectionClosed);
    EXPECT_TRUE(WaitUntil([&] { return NothingLeft(); }));
}

TEST_F(ServerPipeTest, SendToAllSkipsTheOneNamed) {
    RawClient first(Endpoint());
    RawClient second(Endpoint());
    ASSERT_TRUE(first.SendMessage({0x5A, 0x00}));
    std::unique_ptr<CMessage_Internal> fromFirst = NextEnvelope();
    ASSERT_NE(fromFirst, nullptr);
    // The second client may not be listed yet when the first client's message arrives.
    ASSERT_TRUE(WaitUntil([&] { return m_server->ConnectionCount() == 2; }));

    EXPECT_EQ(m_server->SendToAll(CMessageClient(Notification::ConfigChanged), fromFirst->Sender()), 1);
    EXPECT_EQ(second.ReceiveMessage(), (Bytes{0x5A, 0x0C}));
    EXPECT_EQ(m_server->SendToAll(CMessageClient(Notification::AlarmsChanged)), 2);
    // The first client's next message is the one sent to all, not the skipped one.
    EXPECT_EQ(first.ReceiveMessage(), (Bytes{0x5A, 0x0D}));
    EXPECT_EQ(second.ReceiveMessage(), (Bytes{0x5A, 0x0D}));
}

TEST_F(ServerPipeTest, AClientThatDoesNotReadIsGivenUp) {
    bus_test::LogLines log;
    RawClient deaf(Endpoint());
    ASSERT_TRUE(WaitUntil([&] { return m_server->ConnectionCount() == 1; }));
    // The client never reads, so the socket buffers fill until a write fails after
    // kWriteTimeoutMs, 2000 ms.
    CMessageClient bulk(Notification::ConfigChanged);
    bulk.SetPayload(Bytes(1000, 0x33));
    int sent = 0;
    // SendToAll returns 0 once the failed write has shut the socket down; the 100000 bound ends
    // the loop if that never happens.
    while (m_server->SendToAll(bulk) == 1) {
        ASSERT_LT(++sent, 100000);
    }
    EXPECT_TRUE(log.Contains("CServerPipeConnection::SetMessage failed write data"));
    // The shutdown ends the connection's thread, so the reaper reports it and unlists it.
    ASSERT_EQ(HandleNext(), MessageType::ConnectionClosed);
    EXPECT_EQ(m_server->ConnectionCount(), 0);
}

TEST_F(ServerPipeTest, AStaleEndpointIsReplacedAndALiveOneKept) {
    // Removes the fixture's server so that this test alone decides who owns the endpoint.
    m_server.reset();
    // A server that died leaves its endpoint file behind; nobody answers there.
    std::string path = Endpoint();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A plain file at the endpoint path, with nobody listening on it.
    std::ofstream(path) << "stale";
    ASSERT_TRUE(std::filesystem::exists(path));

    CServerPipe first;
    first.Start(2);
    // first has replaced the stale file with its own endpoint, so the client connects.
    RawClient client(path);
    ASSERT_TRUE(client.IsOpen());
    ASSERT_TRUE(WaitUntil([&] { return first.ConnectionCount() == 1; }));

    bus_test::LogLines log;
    CServerPipe second;
    second.Start(2);
    // second cannot take first's live endpoint and keeps retrying; each failure is logged only
    // once.
    EXPECT_TRUE(log.WaitFor("CServerPipe::WaitForClient CreateNamedPipe failed"));
    EXPECT_TRUE(log.WaitFor("CServerPipe::WaitForClient CreatePipe failed"));
    second.Stop();
    // The first server still owns the endpoint.
    RawClient another(path);
    // first still accepts clients after second has stopped.
    EXPECT_TRUE(WaitUntil([&] { return first.ConnectionCount() == 2; }));
}

TEST_F(ServerPipeTest, AMissingNamePartEndsTheServerThread) {
    bus_test::LogLines log;
    // The empty middle part makes Run log and return before it creates any endpoint.
    CServerPipe unnamed("quorix", "", "socket");
    ASSERT_EQ(unnamed.Start(2), CThread::kStarted);
    EXPECT_TRUE(WaitUntil([&] { return !unnamed.IsRunning(); }));
    EXPECT_TRUE(log.Contains("CServerPipe No pipe name"));
    EXPECT_TRUE(log.Contains("CServerPipe Pipe Not Initialize"));
}

}  // namespace
