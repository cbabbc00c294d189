// The Tandem client's handshake and logins against the device-server
// simulator over real TCP.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boards/link_test_support.h"
#include "boards/tandem_client.h"
#include "platform/system_dirs.h"
#include "platform/tcp_socket.h"
#include "support/simulator_run.h"

namespace {

// Scenario with two boards, so a login that names no target gets the board list (see the
// LinkLoginCollect board-list case), while the one-board scenarios log in directly.
constexpr const char* kTwoBoards = "board 1001/1\nboard 1002/1\n";

std::string HostText(const CSimulatorRun& sim) {
    return "127.0.0.1:" + std::to_string(sim.Port());
}

// The simulator on a scenario, and a link client connected to it.
struct ConnectedLink {
    // dir is declared before sim, so it is built first and destroyed last; the simulator run keeps
    // a reference to it, so this member order must stay.
    explicit ConnectedLink(const std::string& scenario) : sim(dir, scenario) {}

    ::testing::AssertionResult Connect() {
        // Returns an AssertionResult instead of asserting, so callers can ASSERT_TRUE on it and
        // see the transcript or the result code in the message; a fatal ASSERT cannot be used in a
        // function that returns a value.
        if (!sim.Ready()) return ::testing::AssertionFailure() << "simulator did not start: " << sim.Transcript();
        // Must come before Connect, because the link reads the port variable on every connect.
        sim.UseForLink();
        const int result = client.Connect();
        if (result != CTandemClient::kConnected) return ::testing::AssertionFailure() << "Connect gave " << result;
        return ::testing::AssertionSuccess();
    }

    CTempDir dir;
    CSimulatorRun sim;
    CTandemClient client;
};

// Each case runs its own simulator and checks the Connect result, that the socket stays open even
// when the handshake goes unanswered, that nothing is logged in yet, and that the simulator
// received FORCEREPLY.
TEST(LinkConnect, HandshakeOutcomes) {
    struct Case {
        const char* name;
        std::string scenario;
        int result;
        std::string logged;  // a level-0 line, when one is due
    };
    const Case cases[] = {
        {"OK", kTwoBoards, CTandemClient::kConnected, ""},
        {"READY, then a line", std::string("handshake READY\n") + kTwoBoards, CTandemClient::kConnected, ""},
        {"READY, then silence", "on FORCEREPLY reply READY\n", CTandemClient::kHandshakeUnanswered,
         "Host (%s) did not reply as expected to FORCEREPLY ! ()"},
        // Silence is accepted: the first read ends with its time-out.
        {"silence", "on FORCEREPLY silent\n", CTandemClient::kConnected, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory and simulator per case keep the transcripts apart, so the FORCEREPLY
        // check only sees this case's connection.
        CTempDir dir;
        CSimulatorRun sim(dir, c.scenario);
        ASSERT_TRUE(sim.Ready()) << sim.Transcript();
        sim.UseForLink();
        CLogLines log;
        CTandemClient client;
        EXPECT_EQ(client.Connect(), c.result);
        EXPECT_TRUE(client.IsConnected());
        EXPECT_FALSE(client.IsLoggedIn());
        EXPECT_TRUE(sim.WaitForTranscript("#1 < FORCEREPLY", 2000));
        if (!c.logged.empty()) {
            std::string text = c.logged;
            // replace assumes the text holds "%s", which the only non-empty logged text in the
            // table does.
            text.replace(text.find("%s"), 2, HostText(sim));
            EXPECT_TRUE(log.Has(0, text)) << text;
        }
    }
}

// Listening on port 0 yields a free port, and closing the listener at once leaves that port with
// nothing behind it, so the connect is refused.
TEST(LinkConnect, NoDeviceServer) {
    CTcpListener gone;
    ASSERT_TRUE(gone.Listen("127.0.0.1", 0));
    const std::string port = std::to_string(gone.Port());
    gone.Close();
    // Set directly instead of through UseForLink, as there is no simulator to take the port from.
    SetEnvironment("QUORIX_TANDEM_PORT", port);
    CLogLines log;
    CTandemClient client;
    EXPECT_EQ(client.Connect(), CTandemClient::kConnectFailed);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_TRUE(log.Has(0, "Socket connection to 127.0.0.1:" + port + " failed"));
}

TEST(LinkLogin, Outcomes) {
    struct Case {
        const char* name;
        std::string scenario;
        std::string target;
        int result;
        bool open;            // the connection afterwards
        int level;            // of the line logged, when one is due
        std::string logged;   // %s: host and port
    };
    // A level of -1 goes with an empty logged text and is never checked; texts without %s, such as
    // " ?", are compared as they stand.
    const Case cases[] = {
        {"accepted", kTwoBoards, "1001/1", CTandemClient::kLoggedIn, true, -1, ""},
        {"without a target, one board", "board 1001/1\n", "", CTandemClient::kLoggedIn, true, -1, ""},
        {"answered with a board list end", std::string(kTwoBoards) + "on LOGIN* reply ?\n", "1001/1",
         CTandemClient::kBoardList, true, 9, " ?"},
        {"refused", std::string("credentials someone else\n") + kTwoBoards, "1001/1", CTandemClient::kLoginRefused,
         true, 0, " *LOGIN : access denied"},
        {"target is loading", "board 1001/1 loading=600\n", "1001/1", CTandemClient::kLoginRefused, true, 0,
         " *LOGIN 1001/1 : target is loading"},
        {"no answer", std::string(kTwoBoards) + "on LOGIN* silent\n", "1001/1", CTandemClient::kLoginUnanswered,
         false, 0, "Host (%s) is not able to answer, can not login !"},
        {"closed instead of an answer", std::string(kTwoBoards) + "on LOGIN* close\n", "1001/1",
         CTandemClient::kLoginUnanswered, false, 0, "Host (%s) is not able to answer, can not login !"},
        // Pushed and intermediate lines before the answer are passed over.
        {"lines before the answer", std::string(kTwoBoards) + "on LOGIN* reply !LEVEL=1 reply +Note answer\n",
         "1001/1", CTandemClient::kLoggedIn, true, -1, ""},
        // A TCP stream may cut the answer in two; that is still an answer.
        {"answer in two segments", std::string(kTwoBoards) + "on LOGIN* raw O wait 100 reply K\n", "1001/1",
         CTandemClient::kLoggedIn, true, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedLink link(c.scenario);
        ASSERT_TRUE(link.Connect());
        CTandemClient& client = link.client;
        const CSimulatorRun& sim = link.sim;
        CLogLines log;
        EXPECT_EQ(client.Login("user", "password", c.target), c.result);
        // Only kLoggedIn counts as logged in; a board list or a refusal leaves the client
        // connected but not logged in, and only an unanswered login closes it.
        EXPECT_EQ(client.IsLoggedIn(), c.result == CTandemClient::kLoggedIn);
        EXPECT_EQ(client.IsConnected(), c.open);
        // With target "1001/1" the simulator must see "< LOGIN 1001/1,user,password"; without a
        // target the target and its comma are left out.
        const std::string sent = c.target.empty() ? "< LOGIN user,password" : "< LOGIN " + c.target + ",user,password";
        EXPECT_TRUE(sim.WaitForTranscript(sent, 2000)) << sim.Transcript();
        if (!c.logged.empty()) {
            std::string text = c.logged;
            // Unlike the handshake test, find is checked here, since some expected texts carry no
            // %s.
            if (size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, HostText(sim));
            EXPECT_TRUE(log.Has(c.level, text)) << text;
        }
    }
}

// Repeating Login or LoginCollect on a logged-in client must return kLoggedIn, send nothing and
// collect no lines.
TEST(LinkLogin, AgainWhenLoggedInSendsNothing) {
    ConnectedLink link(kTwoBoards);
    ASSERT_TRUE(link.Connect());
    CTandemClient& client = link.client;
    const CSimulatorRun& sim = link.sim;
    ASSERT_EQ(client.Login("user", "password", "1001/1"), CTandemClient::kLoggedIn);
    EXPECT_EQ(client.Login("user", "password", "1001/1"), CTandemClient::kLoggedIn);
    std::vector<std::string> lines;
    EXPECT_EQ(client.LoginCollect("user", "password", lines), CTandemClient::kLoggedIn);
    EXPECT_TRUE(lines.empty());
    // A later command shows that nothing else went out in between.
    ASSERT_EQ(client.Write("INFO.PROCESS?"), CTandemClient::kWritten);
    // Waiting for this later command makes sure the transcript is complete up to it; counting
    // LOGIN lines straight after the logins could miss one still on its way.
    ASSERT_TRUE(sim.WaitForTranscript("< INFO.PROCESS?", 2000));
    EXPECT_EQ(sim.CountInTranscript("< LOGIN"), 1u);

    // A new connection is not logged in, whatever the old one was.
    ASSERT_EQ(client.Connect(), CTandemClient::kConnected);
    EXPECT_FALSE(client.IsLoggedIn());
}

// LoginCollect logs in without a target and hands back the lines it got: two boards give the board
// list without a login, one board gives "OK" and a login, a loading device server a refusal line,
// silence no lines and a closed connection.
TEST(LinkLoginCollect, Outcomes) {
    struct Case {
        const char* name;
        std::string scenario;
        int result;
        std::vector<std::string> lines;
        bool loggedIn;
        bool open;
    };
    const Case cases[] = {
        {"board list", kTwoBoards, CTandemClient::kBoardList,
         {"Board 1 : 1001/1 (SIM-BOARD)", "Board 2 : 1002/1 (SIM-BOARD)"}, false, true},
        {"one board", "board 1001/1\n", CTandemClient::kLoggedIn, {"OK"}, true, true},
        {"device server loading", "loading 600\nboard 1001/1\n", CTandemClient::kLoginRefused,
         {"*LOGIN : target is loading"}, false, true},
        {"no answer", "on LOGIN* silent\n", CTandemClient::kLoginUnanswered, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedLink link(c.scenario);
        ASSERT_TRUE(link.Connect());
        CTandemClient& client = link.client;
        // Starts empty, so the no-answer case checks that nothing was added.
        std::vector<std::string> lines;
        EXPECT_EQ(client.LoginCollect("user", "password", lines), c.result);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(client.IsLoggedIn(), c.loggedIn);
        EXPECT_EQ(client.IsConnected(), c.open);
    }
}

}  // namespace
