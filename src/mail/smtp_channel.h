#pragma once
// One SMTP connection: a TCP socket, plain or under TLS, on which whole texts
// are sent and whole replies read, each within its time-out. Every failure is
// thrown as ECSmtp. Used by one thread; all channels share one process-wide
// TLS client context.

#include "mail/smtp_error.h"
#include "platform/tcp_socket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

struct ssl_st;

class CSmtpChannel {
public:
    // A reply longer than this is refused (LackOfMemory): the program has
    // always read replies into a buffer of 10240 bytes with its zero.
    static constexpr size_t kReplyLimit = 10239;

    CSmtpChannel() = default;
    // Ends TLS when it is still sound and closes the socket.
    ~CSmtpChannel();
    CSmtpChannel(const CSmtpChannel&) = delete;
    CSmtpChannel& operator=(const CSmtpChannel&) = delete;

    // Makes the process-wide TLS client context; throws SslProblem.
    static void InitTls();
    // Frees the context; connections already made keep their own reference.
    static void ReleaseTls();

    // A flag another thread may set to end every wait of this channel at
    // once (ServerNotResponding), as a stopping program needs; not owned.
    void SetCancel(const std::atomic<bool>* cancel) { m_cancel = cancel; }

    // Resolves server (name or dotted IPv4) and connects within timeoutMs.
    // Throws UnknownServer, InvalidSocket, ConnectFailed, ConnectTimedOut or
    // IoctlFailed.
    void Connect(const std::string& server, uint16_t port, int timeoutMs);
    // The TLS handshake within timeoutMs. The server name goes into the
    // handshake (SNI) unless it is an address; with verifyCertificate the
    // certificate must chain to a trusted root (the system's, or the file in
    // $SSL_CERT_FILE) and name the server. Throws SslProblem,
    // ServerNotResponding or SelectFailed.
    void OpenTls(const std::string& serverName, bool verifyCertificate, int timeoutMs);
    bool TlsActive() const { return m_tls != nullptr; }

    // Sends all of data within timeoutMs. Throws ServerNotResponding,
    // SendFailed, SslProblem or SelectFailed.
    void Send(std::string_view data, int timeoutMs);
    // Collects the reply up to and with its final line within timeoutMs.
    // Throws ConnectionClosed, ServerNotResponding, RecvFailed, LackOfMemory,
    // SslProblem or SelectFailed.
    std::string ReadReply(int timeoutMs);

    // The server's dotted IPv4 address; "" when it cannot be read.
    std::string PeerAddress() const;
    // After a failure of the connection itself (time-out, closed, TLS error)
    // nothing more can be said on it.
    bool Broken() const { return m_broken; }

private:
    using Clock = std::chrono::steady_clock;

    // Throws ServerNotResponding past the deadline, SelectFailed on error.
    void WaitUntil(Clock::time_point deadline, bool readable, bool writable);
    // Appends what arrives next; false when the peer closed the connection.
    bool ReceiveChunk(std::string& reply, Clock::time_point deadline);
    [[noreturn]] void Fail(SmtpError error);
    [[noreturn]] void FailTls(const char* step, int result);

    CTcpSocket m_socket;
    ssl_st* m_tls = nullptr;
    // Set after a transport failure: no close_notify is sent on such a link.
    bool m_broken = false;
    const std::atomic<bool>* m_cancel = nullptr;
};
