/*
 * Tests CTelnetClient against a peer socket that the fixture accepts over loopback TCP, so each
 * case sees the bytes exactly as they cross the link. Before every test the fixture connects the
 * client and keeps the accepted peer. Tests push input to the client with Send and collect what
 * the client wrote with Received. The cases cover how lines are split and filtered, partial lines
 * waiting in the buffer, writing, the buffer limit, closing from either side, readers bound to one
 * connection, and connect failures, with log text checked through CLogLines.
 */
#include "boards/telnet_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <thread>

#include "boards/link_test_support.h"
#include "platform/tcp_socket.h"

namespace {

// A client connected to a listening socket of the test, which plays the
// peer over real TCP.
class TelnetClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, which listener.Port() then gives to the
        // client's Connect.
        ASSERT_TRUE(listener.Listen("127.0.0.1", 0));
        ASSERT_EQ(client.Connect("127.0.0.1", listener.Port()), CTelnetClient::kConnected);
        // The client's connection must be accepted before any test sends. The bound of 2000 makes
        // a failed connect end the test instead of hanging it.
        peer = listener.Accept(2000);
        ASSERT_TRUE(peer.IsOpen());
        // Turning off delayed sending makes each small write of a test leave at once instead of
        // being coalesced. The partial-line cases depend on this.
        peer.SetNoDelay(true);
    }

    void Send(const std::string& bytes) { ASSERT_TRUE(peer.SendAll(bytes.data(), bytes.size())); }

    // Everything the peer receives within a short while.
    std::string Received() {
        std::string bytes;
        char buffer[256];
        int n;
        while ((n = peer.Receive(buffer, sizeof buffer, 100)) > 0) bytes.append(buffer, static_cast<size_t>(n));
        return bytes;
    }

    CTcpListener listener;
    CTelnetClient client;
    CTcpSocket peer;
};

TEST_F(TelnetClientTest, SplitsLinesAsTheLinkProtocolNeeds) {
    struct Case {
        const char* name;
        std::string bytes;
        bool acceptAll;
        std::vector<std::string> lines;
    };
    // Two cases show that a return before the feed is dropped only when other characters come
    // before it. "A\r\n" reads as "A", but "\r\n" reads as "\r". Without acceptAll, lines starting
    // with '+' or '!' are skipped, so the third-to-last case yields only "OK".
    const Case cases[] = {
        {"carriage return before the feed is removed", "OK\r\n", false, {"OK"}},
        {"a lone carriage return is a line of its own", "\r\n", false, {"\r"}},
        {"a lone feed is an empty line", "\n", false, {""}},
        {"two characters with the return", "A\r\n", false, {"A"}},
        {"a return inside stays", "A\rB\n", false, {"A\rB"}},
        {"pushed and intermediate lines skipped", "+Serial=1\n!LEVEL=3\nOK\n", false, {"OK"}},
        {"every line when accepting all", "+Serial=1\n!LEVEL=3\nOK\n", true, {"+Serial=1", "!LEVEL=3", "OK"}},
        {"bytes are bytes", std::string("a\0\xff\n", 4), true, {std::string("a\0\xff", 3)}},
    };
    // The short time-out makes the last ReadLine of each case return kTimedOut instead of blocking
    // once the expected lines are drained.
    client.SetReceiveTimeout(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Send(c.bytes);
        std::string line;
        for (const std::string& expected : c.lines) {
            ASSERT_EQ(client.ReadLine(line, c.acceptAll), CTelnetClient::kLineRead);
            EXPECT_EQ(line, expected);
        }
        // This extra read must time out and leave line empty. That proves no line carries over
        // into the next case and that a time-out clears the out parameter.
        EXPECT_EQ(client.ReadLine(line, c.acceptAll), CTelnetClient::kTimedOut);
        EXPECT_EQ(line, "");
    }
}

// TCP is a stream: a line cut into two segments must not read as a lost link.
TEST_F(TelnetClientTest, PartialLineStaysBufferedUntilItsFeedComes) {
    std::string line;
    client.SetReceiveTimeout(100);
    Send("O");
    // Each time-out keeps the bytes already buffered: "O" and then "K" stay until the feed
    // completes "OK".
    EXPECT_EQ(client.ReadLine(line, false), CTelnetClient::kTimedOut);
    Send("K");
    EXPECT_EQ(client.ReadLine(line, false), CTelnetClient::kTimedOut);
    Send("\n");
    ASSERT_EQ(client.ReadLine(line, false), CTelnetClient::kLineRead);
    EXPECT_EQ(line, "OK");

    // Without a time-out the read waits for the rest of the line.
    client.SetReceiveTimeout(0);
    // The writer pauses 50 ms between the halves so ReadLine sees "!LEV" alone and has to keep
    // waiting. acceptAll is true because a '!' line would otherwise be skipped.
    std::thread writer([this] {
        Send("!LEV");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Send("EL=3\n");
    });
    EXPECT_EQ(client.ReadLine(line, true), CTelnetClient::kLineRead);
    EXPECT_EQ(line, "!LEVEL=3");
    writer.join();
}

TEST_F(TelnetClientTest, WritesOneLineEndedByAFeed) {
    // Write adds the ending feed itself.
    ASSERT_EQ(client.Write("INFO.BOARD?"), CTelnetClient::kWritten);
    EXPECT_EQ(Received(), "INFO.BOARD?\n");
    struct Case {
        const char* format;
        const char* argument;
        std::string sent;
    };
    // Write takes a printf-style format and always sends exactly one feed at the end. "%s!" with
    // LEVEL sends "LEVEL!\n". A format already ending in "\n" does not get a second one, and an
    // empty argument still sends a lone feed.
    const Case cases[] = {
        {"%s!", "LEVEL", "LEVEL!\n"},
        {"%s\n", "FORCEREPLY", "FORCEREPLY\n"},
        {"%s", "", "\n"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(client.Write(c.format, c.argument), CTelnetClient::kWritten);
        EXPECT_EQ(Received(), c.sent) << c.format;
    }
    // After a local Close, both Write and ReadLine report kNotConnected rather than a socket
    // failure.
    client.Close();
    EXPECT_EQ(client.Write("LEVEL?"), CTelnetClient::kNotConnected);
    std::string line;
    EXPECT_EQ(client.ReadLine(line, true), CTelnetClient::kNotConnected);
}

TEST_F(TelnetClientTest, ALineOverTheBufferDropsTheConnectionWithALogLine) {
    CLogLines log;
    std::string line;
    // A line that fills the buffer exactly, feed included, still fits.
    Send(std::string(CTelnetClient::kBufferSize - 1, 'a') + "\n");
    ASSERT_EQ(client.ReadLine(line, true), CTelnetClient::kLineRead);
    EXPECT_EQ(line.size(), CTelnetClient::kBufferSize - 1);

    // kBufferSize bytes come before any feed, so the buffer fills with no line in it. The "OK\n"
    // behind them must never surface.
    Send(std::string(CTelnetClient::kBufferSize, 'x') + "\nOK\n");
    EXPECT_EQ(client.ReadLine(line, true), CTelnetClient::kConnectionLost);
    // Nothing behind it is read as a line: not its tail, not what follows.
    EXPECT_EQ(client.ReadLine(line, true), CTelnetClient::kConnectionLost);
    // After the overflow, Write gives kWriteFailed rather than the kNotConnected seen after Close.
    // The log line names 8192 bytes and the peer's address and port.
    EXPECT_EQ(client.Write("LEVEL?"), CTelnetClient::kWriteFailed);
    EXPECT_TRUE(log.Has(0,
                        "Line from 127.0.0.1:" + std::to_string(listener.Port()) + " longer than 8192 bytes, "
                        "connection dropped"));
}

TEST_F(TelnetClientTest, PeerClosingIsALostConnection) {
    Send("OK\n");
    // The peer closes right after "OK\n". The buffered line is still read first, and only the next
    // read reports the loss.
    peer.Close();
    std::string line;
    ASSERT_EQ(client.ReadLine(line, false), CTelnetClient::kLineRead);
    EXPECT_EQ(line, "OK");
    EXPECT_EQ(client.ReadLine(line, false), CTelnetClient::kConnectionLost);
    // The client never closes itself; the caller decides.
    EXPECT_TRUE(client.IsConnected());
}

TEST_F(TelnetClientTest, CloseFromAnotherThreadEndsABlockedRead) {
    int result = -1;
    std::thread reader([&] {
        std::string line;
        result = client.ReadLine(line, true);
    });
    // No receive time-out is set in this test, so the reader thread is left blocked in ReadLine
    // until Close from this thread wakes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client.Close();
    reader.join();
    EXPECT_EQ(result, CTelnetClient::kConnectionLost);
    // Unlike a close by the peer, a local Close leaves IsConnected false.
    EXPECT_FALSE(client.IsConnected());
}

// Once closed from this side, a connection yields nothing more, not even
// what it had already received.
TEST_F(TelnetClientTest, ReaderOfAClosedConnectionReadsNoMore) {
    // The reader is bound to the connection that is current now and shares its id.
    CTelnetClient::CReader reader(client);
    EXPECT_EQ(reader.ConnectionId(), client.ConnectionId());
    Send("!LEVEL=1\n!LEVEL=2\n");
    std::string line;
    ASSERT_EQ(reader.ReadLine(line, true), CTelnetClient::kLineRead);
    EXPECT_EQ(line, "!LEVEL=1");
    client.Close();
    // "!LEVEL=2" was already received, yet the reader does not return it after Close.
    EXPECT_EQ(reader.ReadLine(line, true), CTelnetClient::kConnectionLost);
}

// The notification thread keeps the views of a run of buffered lines until
// it has delivered them all: taking buffered lines must not move the buffer,
// and a partial line waits for the read that completes it.
TEST_F(TelnetClientTest, ViewsOfBufferedLinesStayValidUntilTheNextRead) {
    CTelnetClient::CReader reader(client);
    // "!C" has no feed, so it stays behind as a partial line.
    Send("!A=1\n!B=2\n!C");
    std::string_view first;
    std::string_view second;
    ASSERT_EQ(reader.ReadLine(first, true), CTelnetClient::kLineRead);
    // TakeBufferedLine hands out only lines already in the buffer. It returns false when what
    // remains is a partial line.
    ASSERT_TRUE(reader.TakeBufferedLine(second, true));
    std::string_view partial;
    EXPECT_FALSE(reader.TakeBufferedLine(partial, true));
    // The first two views are checked only after the later takes, which shows that the takes did
    // not move the buffer under them.
    EXPECT_EQ(first, "!A=1");
    EXPECT_EQ(second, "!B=2");
    Send("=3\n");
    std::string_view completed;
    ASSERT_EQ(reader.ReadLine(completed, true), CTelnetClient::kLineRead);
    EXPECT_EQ(completed, "!C=3");
}

TEST_F(TelnetClientTest, ClosingAnOldConnectionLeavesANewerOneOpen) {
    const uint64_t first = client.ConnectionId();
    // Connecting while connected opens a second connection with a new id. Closing the old id by
    // CloseConnection leaves the newer one current.
    ASSERT_EQ(client.Connect("127.0.0.1", listener.Port()), CTelnetClient::kConnected);
    const uint64_t second = client.ConnectionId();
    EXPECT_NE(first, second);
    client.CloseConnection(first);
    EXPECT_EQ(client.ConnectionId(), second);
    // A call that names a stale connection id is refused with false.
    EXPECT_FALSE(client.SetReceiveTimeout(100, first));
    client.CloseConnection(second);
    EXPECT_FALSE(client.IsConnected());
}

TEST_F(TelnetClientTest, ConnectFailuresAreLoggedAndKeepAnOpenConnection) {
    CLogLines log;
    const uint64_t open = client.ConnectionId();
    // Port 0 and an empty host both fail before the open connection is touched, so its id stays
    // the same. The log check covers the empty host.
    EXPECT_EQ(client.Connect("127.0.0.1", 0), CTelnetClient::kConnectFailed);
    EXPECT_EQ(client.Connect("", 3003), CTelnetClient::kConnectFailed);
    EXPECT_TRUE(log.Has(0, "Error : Host or Port empty"));
    EXPECT_EQ(client.ConnectionId(), open);

    CTcpListener closed;
    ASSERT_TRUE(closed.Listen("127.0.0.1", 0));
    const int port = closed.Port();
    // With the listener closed, nothing is listening on its port, so the connect is refused.
    // Unlike the parameter failures, this failed attempt leaves no connection open.
    closed.Close();
    EXPECT_EQ(client.Connect("127.0.0.1", port), CTelnetClient::kConnectFailed);
    EXPECT_TRUE(log.Has(0, "Socket connection to 127.0.0.1:" + std::to_string(port) + " failed"));
    EXPECT_FALSE(client.IsConnected());
}

}  // namespace
