#include "monitor_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "bus/message.h"
#include "platform/system_dirs.h"
#include "stand_in_monitor.h"
#include "support/temp_dir.h"

namespace {

using Bytes = CMonitorClient::Bytes;
using Result = CMonitorClient::Result;

constexpr int kWaitMs = 5000;

class MonitorClientTest : public ::testing::Test {
protected:
    // Each fixture owns its own CTempDir, so no two tests share the directory.
    void SetUp() override { SetEnvironment("QUORIX_RUNTIME_DIR", m_runtime.Path()); }

    // Starts the stand-in and connects a client, retrying until it listens.
    void StartMonitor(bool linkUp = true) {
        m_monitor = std::make_unique<CStandInMonitor>(linkUp);
        ASSERT_TRUE(m_monitor->Open());
    }
    std::unique_ptr<CMonitorClient> Connected() {
        auto client = std::make_unique<CMonitorClient>();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (client->Connect() != Result::Ok && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Once a request is answered the monitor lists the client.
        uint32_t version = 0;
        EXPECT_EQ(client->QueryVersion(version, kWaitMs), Result::Ok);
        return client;
    }
    // What the monitor's own threads post, sent the way any client could,
    // in order on one connection.
    void Post(const std::vector<InternalCommand>& commands) {
        CClientPipe pipe;
        ASSERT_TRUE(pipe.IsOpen());
        for (InternalCommand command : commands) {
            CMessage message;
            message.SetType(MessageType::Internal);
            message.SetCommand(command);
            ASSERT_TRUE(pipe.Write(message));
        }
    }
    // The lines for the next count notifications, sorted.
    static std::vector<std::string> NextLines(CMonitorClient& client, int count) {
        std::vector<std::string> lines;
        // Stops at the first failed Next, so a missing notification shows up as a shorter list.
        for (int i = 0; i < count; ++i) {
            Bytes message;
            if (client.Next(message, kWaitMs) != Result::Ok) {
                break;
            }
            lines.push_back(DescribeNotification(message));
        }
        // Sorted so the comparison does not depend on the order in which notifications arrive.
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    CTempDir m_runtime{"qv-ctl"};
    std::unique_ptr<CStandInMonitor> m_monitor;
};

TEST_F(MonitorClientTest, NoMonitorIsReportedAsSuch) {
    CMonitorClient client;
    EXPECT_EQ(client.Connect(), Result::NoMonitor);
    EXPECT_FALSE(client.ConnectError().empty());
    // With no pipe opened, Send reports NoMonitor without writing anything.
    EXPECT_EQ(client.Send(ClientCommand::Stop), Result::NoMonitor);
}

TEST_F(MonitorClientTest, QueriesGetTheirReplies) {
    // Started with the link down, so QueryLinkState must turn up from true to false.
    StartMonitor(false);
    std::unique_ptr<CMonitorClient> client = Connected();
    uint32_t version = 0;
    ASSERT_EQ(client->QueryVersion(version, kWaitMs), Result::Ok);
    EXPECT_EQ(version, 0x01030006u);
    EXPECT_EQ(VersionText(version), "1.3.6");

    bool up = true;
    ASSERT_EQ(client->QueryLinkState(up, kWaitMs), Result::Ok);
    EXPECT_FALSE(up);

    bool sent = false;
    std::string error;
    ASSERT_EQ(client->SendTestMail("<mail to=\"ops@example.org\"/>", sent, error, kWaitMs), Result::Ok);
    EXPECT_TRUE(sent);
    // A malformed mail still completes the exchange as Ok; the failure shows only in sent and
    // error.
    ASSERT_EQ(client->SendTestMail("<mail", sent, error, kWaitMs), Result::Ok);
    EXPECT_FALSE(sent);
    EXPECT_EQ(error, "Invalid parameters");
}

TEST_F(MonitorClientTest, UnknownCommandsAreAnsweredAsUnsupported) {
    StartMonitor();
    std::unique_ptr<CMonitorClient> client = Connected();
    Bytes reply;
    EXPECT_EQ(client->Request(ClientCommand::Unsupported, {}, reply, kWaitMs), Result::Unsupported);
    // An unknown numeric code with a payload is answered the same way.
    EXPECT_EQ(client->Request(static_cast<ClientCommand>(99), {1, 2}, reply, kWaitMs), Result::Unsupported);
    // The connection is still good afterwards.
    uint32_t version = 0;
    EXPECT_EQ(client->QueryVersion(version, kWaitMs), Result::Ok);
}

TEST_F(MonitorClientTest, NotificationsReachEveryWatcher) {
    StartMonitor();
    std::unique_ptr<CMonitorClient> watcher = Connected();
    std::unique_ptr<CMonitorClient> other = Connected();

    // Three internal commands from a separate connection, then a service reload from the second
    // client.
    Post({InternalCommand::ConfigWritten, InternalCommand::AlarmStatesWritten, InternalCommand::Reconnect});
    ASSERT_EQ(other->SendServiceReload(), Result::Ok);

    std::vector<std::string> relayed = {"alarm states changed", "configuration changed",
                                        "link to the device server down", "link to the device server up"};
    std::vector<std::string> all = relayed;
    // Inserting at index 2 keeps the list sorted: "configuration changed" < "configuration
    // reloaded ..." < "link ...".
    all.insert(all.begin() + 2, "configuration reloaded after a command-line change");
    EXPECT_EQ(NextLines(*watcher, 5), all);
    // The client that announced the change is not told about it.
    EXPECT_EQ(NextLines(*other, 4), relayed);
    Bytes reply;
    // A request after the notifications shows the connection still answers.
    EXPECT_EQ(other->Request(ClientCommand::Version, {}, reply, kWaitMs), Result::Ok);
    EXPECT_EQ(m_monitor->Reloads(), 1);
}

TEST_F(MonitorClientTest, MessagesBeforeTheReplyGoToTheHandler) {
    StartMonitor();
    std::unique_ptr<CMonitorClient> client = Connected();
    // Sent on the same connection, so the notification is queued before the request.
    ASSERT_EQ(client->Send(static_cast<ClientCommand>(0)), Result::Ok);
    std::vector<Bytes> others;
    Bytes reply;
    ASSERT_EQ(client->Request(ClientCommand::Version, {}, reply, kWaitMs,
                              [&](const Bytes& message) { others.push_back(message); }),
              Result::Ok);
    // The version payload as it arrives, little-endian; QueryVersion decodes the same bytes to
    // 0x01030006.
    EXPECT_EQ(reply, (Bytes{0x06, 0x00, 0x03, 0x01}));
    // The answer to command 0, which names another command than the one awaited.
    ASSERT_EQ(others.size(), 1u);
    EXPECT_EQ(others[0], (Bytes{0x0E, 0x01, 0x00, 0x5A, 0x00}));
}

TEST_F(MonitorClientTest, StopTellsTheClientsAndLetsThemGo) {
    StartMonitor();
    std::unique_ptr<CMonitorClient> watcher = Connected();
    std::unique_ptr<CMonitorClient> stopper = Connected();
    ASSERT_EQ(stopper->Send(ClientCommand::Stop), Result::Ok);
    // The stand-in's thread ends; its owner stops the pipe server.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_monitor->IsRunning() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_monitor.reset();
    // Each client, the stopper included, first gets the stopping notification and then finds the
    // connection closed.
    for (CMonitorClient* client : {watcher.get(), stopper.get()}) {
        Bytes message;
        ASSERT_EQ(client->Next(message, kWaitMs), Result::Ok);
        EXPECT_TRUE(IsNotification(message, Notification::ServerStopping));
        EXPECT_EQ(client->Next(message, kWaitMs), Result::Lost);
    }
}

TEST(MonitorClientText, NotificationsReadAsOperatorLines) {
    struct Case {
        Bytes message;
        std::string text;
    };
    const Case cases[] = {
        {{0x5A, 0x0B}, "configuration reloaded after a command-line change"},
        {{0x5A, 0x0C}, "configuration changed"},
        {{0x5A, 0x0D}, "alarm states changed"},
        {{0x5A, 0x0E}, "monitor stopping"},
        {{0x5A, 0x11, 0x01}, "link to the device server up"},
        {{0x5A, 0x11, 0x00}, "link to the device server down"},
        {{0x5A, 0x11}, ""},
        {{0x5A, 0x12, 0x06, 0x00, 0x03, 0x01}, ""},
        {{0x0E, 0x01, 0x00, 0x5A, 0x0D}, ""},
        {{}, ""},
    };
    // Rows expecting an empty line exercise DescribeNotification's fallbacks for messages it does
    // not describe.
    for (const Case& c : cases) {
        EXPECT_EQ(DescribeNotification(c.message), c.text);
    }
    EXPECT_EQ(VersionText(0x0203000A), "2.3.10");
}

}  // namespace
