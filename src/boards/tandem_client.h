#pragma once
// One connection to the local device server over the Tandem link: the
// FORCEREPLY handshake, then a login that names a board (board workers) or
// collects the list of boards (the alarm server's own link).
//
// Connect and the logins read on the calling thread; they run before the
// link's notification thread reads from this connection (tandem_notify.h).

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "boards/telnet_client.h"

class CTandemClient : public CTelnetClient {
public:
    // Connect results (besides kConnected and kConnectFailed).
    static constexpr int kHandshakeNotSent = 3;
    static constexpr int kHandshakeUnanswered = 8;
    // Login results.
    static constexpr int kLoggedIn = 0;
    static constexpr int kBoardList = 2;
    static constexpr int kLoginNotSent = 3;
    static constexpr int kLoginRefused = 4;
    static constexpr int kLoginUnanswered = 7;

    // The device server's address; its port is 3003 unless $QUORIX_TANDEM_PORT
    // names another (tests).
    static constexpr const char* kHost = "127.0.0.1";
    static int Port();

    // Connects and shakes hands. kHandshakeUnanswered leaves the connection
    // open ("READY" came, then nothing).
    int Connect();
    // "LOGIN target,user,password", or "LOGIN user,password" without a
    // target; pushed and "+" lines before the answer are skipped. Returns
    // kLoggedIn (also when already logged in, without sending anything),
    // kBoardList, kLoginNotSent, kLoginRefused, or kLoginUnanswered (closed).
    int Login(const std::string& user, const std::string& password, const std::string& target);
    // "LOGIN user,password", then every non-empty line until the device
    // server falls silent. kBoardList leaves the board lines in lines (the
    // final "?" line removed) and does not count as logged in.
    int LoginCollect(const std::string& user, const std::string& password, std::vector<std::string>& lines);
    // Logged in on the connection that is open now.
    bool IsLoggedIn() const { return LoggedInOn(ConnectionId()); }
    // Whether that connection (an id of ConnectionId) was logged in.
    bool LoggedInOn(uint64_t connection) const { return connection != 0 && connection == m_loggedInConnection; }

private:
    int m_port = 0;
    std::atomic<uint64_t> m_loggedInConnection{0};
};
