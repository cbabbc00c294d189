#include "boards/tandem_client.h"

#include <cstdlib>

#include "base/log.h"
#include "base/text.h"

namespace {

constexpr int kDefaultPort = 3003;
constexpr const char* kPortVariable = "QUORIX_TANDEM_PORT";
// How long the device server may take over its handshake answer, and over
// each answer line after it.
constexpr int kHandshakeTimeoutMs = 2000;
constexpr int kAnswerTimeoutMs = 500;
// A board list longer than this is not a board list but a runaway peer.
constexpr size_t kMaxLoginLines = 4096;

}  // namespace

int CTandemClient::Port() {
    const char* text = std::getenv(kPortVariable);
    int port = text ? AtoI(text) : 0;
    return port > 0 && port <= 65535 ? port : kDefaultPort;
}

int CTandemClient::Connect() {
    const int port = Port();
    if (CTelnetClient::Connect(kHost, port) != kConnected) return kConnectFailed;
    const uint64_t connection = ConnectionId();
    if (Write("FORCEREPLY") != kWritten) {
        LogError("Failed to send FORCEREPLY to host %s:%d", kHost, port);
        CloseConnection(connection);
        return kHandshakeNotSent;
    }
    // The time-out is a setting of this client, so setting it fails only
    // when the connection was closed from this side meanwhile (a stop).
    if (!SetReceiveTimeout(kHandshakeTimeoutMs, connection)) return kConnectFailed;
    // Any first line is accepted, silence included; only "READY" promises
    // a second one.
    std::string line;
    ReadLine(line, false);
    if (line == "READY" && ReadLine(line, false) != kLineRead) {
        LogError("Host (%s:%d) did not reply as expected to FORCEREPLY ! (%s)", kHost, port, line.c_str());
        return kHandshakeUnanswered;
    }
    if (!SetReceiveTimeout(kAnswerTimeoutMs, connection)) return kConnectFailed;
    m_port = port;
    return kConnected;
}

int CTandemClient::Login(const std::string& user, const std::string& password, const std::string& target) {
    if (IsLoggedIn()) return kLoggedIn;
    const uint64_t connection = ConnectionId();
    int written = target.empty() ? Write("LOGIN %s,%s", user.c_str(), password.c_str())
                                 : Write("LOGIN %s,%s,%s", target.c_str(), user.c_str(), password.c_str());
    if (written != kWritten) {
        LogError("failed to login to host %s:%d", kHost, m_port);
        return kLoginNotSent;
    }
    std::string line;
    if (ReadLine(line, false) != kLineRead) {
        LogError("Host (%s:%d) is not able to answer, can not login !", kHost, m_port);
        CloseConnection(connection);
        return kLoginUnanswered;
    }
    if (StartsWith(line, "*")) {
        LogError(" %s", line.c_str());
        return kLoginRefused;
    }
    if (StartsWith(line, "?")) {
        Log(9, " %s", line.c_str());
        return kBoardList;
    }
    m_loggedInConnection = connection;
    return kLoggedIn;
}

int CTandemClient::LoginCollect(const std::string& user, const std::string& password,
                                std::vector<std::string>& lines) {
    if (IsLoggedIn()) return kLoggedIn;
    const uint64_t connection = ConnectionId();
    if (Write("LOGIN %s,%s", user.c_str(), password.c_str()) != kWritten) {
        LogError("failed to login to host %s:%d", kHost, m_port);
        return kLoginNotSent;
    }
    // The list has no end marker that every device server sends, so the
    // answer ends when the device server falls silent.
    std::vector<std::string> answer;
    std::string line;
    while (ReadLine(line, true) == kLineRead) {
        if (line.empty()) continue;
        if (answer.size() == kMaxLoginLines) {
            LogError("Host (%s:%d) sent more than %zu lines for LOGIN", kHost, m_port, kMaxLoginLines);
            CloseConnection(connection);
            return kLoginUnanswered;
        }
        answer.push_back(line);
    }
    if (answer.empty()) {
        LogError("Host (%s:%d) is not able to answer, can not login !", kHost, m_port);
        CloseConnection(connection);
        return kLoginUnanswered;
    }
    lines.insert(lines.end(), answer.begin(), answer.end());
    const std::string last = lines.back();
    if (StartsWith(last, "*")) {
        LogError(" %s", last.c_str());
        return kLoginRefused;
    }
    if (StartsWith(last, "?")) {
        lines.pop_back();
        Log(9, " %s", last.c_str());
        return kBoardList;
    }
    m_loggedInConnection = connection;
    return kLoggedIn;
}
