#include "mail/smtp_channel.h"

#include "base/log.h"
#include "base/mutex.h"
#include "mail/smtp_reply.h"
#include "platform/socket_io.h"
#include "platform/system_error.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>

namespace {

// The one client context of the process, made on first use or by InitTls.
CMutex g_tlsLock;
SSL_CTX* g_tlsContext = nullptr;

// SSL_read takes the reply in pieces of this size.
constexpr int kTlsReadPiece = 1024;
// A plain receive takes at most this much at once.
constexpr size_t kPlainReadPiece = 4096;
// SSL_write is handed at most this much at once (one TLS record).
constexpr size_t kTlsWritePiece = 16384;

void EnsureTlsContext()
{
    if (g_tlsContext != nullptr)
        return;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr)
        throw ECSmtp(SmtpError::SslProblem);
    // The server's trust store for those who ask for verification; without
    // it the certificate is taken as it comes.
    SSL_CTX_set_default_verify_paths(context);
    // An SMTP reply ends with its own final line, so a server that drops the
    // connection without close_notify is simply a closed connection.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // OpenSSL writes with write(); a peer that has gone must give an error,
    // not end the process.
    IgnoreBrokenPipe();
    g_tlsContext = context;
}

SSL* NewTlsConnection()
{
    CMutexLocker lock(g_tlsLock);
    EnsureTlsContext();
    // The connection holds its own reference to the context.
    return SSL_new(g_tlsContext);
}

bool IsAddress(const std::string& host)
{
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
    ASN1_OCTET_STRING_free(address);
    return address != nullptr;
}

std::string TlsErrorText()
{
    const unsigned long code = ERR_peek_last_error();
    if (code == 0)
        return "no details";
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// How often a wait looks at the cancel flag.
constexpr int kCancelSliceMs = 200;

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), INT_MAX)) : 0;
}

}  // namespace

void CSmtpChannel::InitTls()
{
    CMutexLocker lock(g_tlsLock);
    EnsureTlsContext();
}

void CSmtpChannel::ReleaseTls()
{
    CMutexLocker lock(g_tlsLock);
    // OpenSSL 3 cleans up its global tables at exit by itself, and cannot be
    // used again after an explicit clean-up, so only the context goes.
    SSL_CTX_free(g_tlsContext);
    g_tlsContext = nullptr;
}

CSmtpChannel::~CSmtpChannel()
{
    if (m_tls != nullptr) {
        // One try at close_notify, without waiting for the server's.
        if (!m_broken) {
            ERR_clear_error();
            SSL_shutdown(m_tls);
        }
        SSL_free(m_tls);
    }
    ERR_clear_error();
}

void CSmtpChannel::Fail(SmtpError error)
{
    m_broken = true;
    throw ECSmtp(error);
}

void CSmtpChannel::FailTls(const char* step, int result)
{
    const int detail = SSL_get_error(m_tls, result);
    if (detail == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0)
        Log(6, "TLS %s failed: %s", step, SystemErrorText(LastSystemError()).c_str());
    else
        Log(6, "TLS %s failed: %s", step, TlsErrorText().c_str());
    ERR_clear_error();
    Fail(SmtpError::SslProblem);
}

void CSmtpChannel::Connect(const std::string& server, uint16_t port, int timeoutMs)
{
    int error = 0;
    TcpConnectFailure failure = TcpConnectFailure::kNone;
    if (!m_socket.Connect(server, port, timeoutMs, &error, &failure)) {
        switch (failure) {
        case TcpConnectFailure::kResolve: Fail(SmtpError::UnknownServer);
        case TcpConnectFailure::kSocket: Fail(SmtpError::InvalidSocket);
        default:
            Fail(error == SystemErrorCode(SystemErrorKind::TimedOut) ? SmtpError::ConnectTimedOut
                                                                     : SmtpError::ConnectFailed);
        }
    }
    if (!SocketSetNonBlocking(m_socket, true))
        Fail(SmtpError::IoctlFailed);
}

void CSmtpChannel::WaitUntil(Clock::time_point deadline, bool readable, bool writable)
{
    for (;;) {
        // With a cancel flag the wait goes in slices, so that a stop is
        // seen within one.
        const int left = MillisecondsLeft(deadline);
        const int ready = SocketWait(m_socket, readable, writable,
                                     m_cancel != nullptr ? std::min(left, kCancelSliceMs) : left);
        if (ready < 0)
            Fail(SmtpError::SelectFailed);
        if (ready > 0)
            return;
        if (left <= kCancelSliceMs || m_cancel == nullptr || m_cancel->load())
            Fail(SmtpError::ServerNotResponding);
    }
}

void CSmtpChannel::OpenTls(const std::string& serverName, bool verifyCertificate, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    m_tls = NewTlsConnection();
    if (m_tls == nullptr || SSL_set_fd(m_tls, static_cast<int>(m_socket.NativeHandle())) != 1)
        Fail(SmtpError::SslProblem);
    SSL_set_mode(m_tls, SSL_MODE_AUTO_RETRY);
    const bool isAddress = IsAddress(serverName);
    // Servers that host several names pick their certificate by this name;
    // an address is not a name and is never sent.
    if (!isAddress && !serverName.empty())
        SSL_set_tlsext_host_name(m_tls, serverName.c_str());
    if (verifyCertificate) {
        SSL_set_verify(m_tls, SSL_VERIFY_PEER, nullptr);
        X509_VERIFY_PARAM* param = SSL_get0_param(m_tls);
        if (isAddress)
            X509_VERIFY_PARAM_set1_ip_asc(param, serverName.c_str());
        else
            X509_VERIFY_PARAM_set1_host(param, serverName.c_str(), 0);
    }
    for (;;) {
        ERR_clear_error();
        const int result = SSL_connect(m_tls);
        if (result == 1)
            return;
        const int detail = SSL_get_error(m_tls, result);
        if (detail == SSL_ERROR_WANT_READ || detail == SSL_ERROR_WANT_WRITE) {
            WaitUntil(deadline, detail == SSL_ERROR_WANT_READ, detail == SSL_ERROR_WANT_WRITE);
            continue;
        }
        const long verify = SSL_get_verify_result(m_tls);
        if (verifyCertificate && verify != X509_V_OK)
            Log(2, "TLS handshake with %s failed: %s", serverName.c_str(), X509_verify_cert_error_string(verify));
        else
            Log(2, "TLS handshake with %s failed: %s", serverName.c_str(), TlsErrorText().c_str());
        ERR_clear_error();
        Fail(SmtpError::SslProblem);
    }
}

void CSmtpChannel::Send(std::string_view data, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool waitReadable = false;
    bool waitWritable = true;
    while (!data.empty()) {
        WaitUntil(deadline, waitReadable, waitWritable);
        if (m_tls == nullptr) {
            const int sent = SocketSendSome(m_socket, data.data(), data.size());
            if (sent == kSocketError)
                Fail(SmtpError::SendFailed);
            if (sent > 0)
                data.remove_prefix(static_cast<size_t>(sent));
            continue;
        }
        // A write that has to be repeated is repeated with the same bytes.
        const int piece = static_cast<int>(std::min(data.size(), kTlsWritePiece));
        ERR_clear_error();
        const int sent = SSL_write(m_tls, data.data(), piece);
        if (sent > 0) {
            data.remove_prefix(static_cast<size_t>(sent));
            waitReadable = false;
            waitWritable = true;
            continue;
        }
        const int detail = SSL_get_error(m_tls, sent);
        if (detail != SSL_ERROR_WANT_READ && detail != SSL_ERROR_WANT_WRITE)
            FailTls("write", sent);
        waitReadable = detail == SSL_ERROR_WANT_READ;
        waitWritable = detail == SSL_ERROR_WANT_WRITE;
    }
}

bool CSmtpChannel::ReceiveChunk(std::string& reply, Clock::time_point deadline)
{
    bool waitReadable = true;
    bool waitWritable = false;
    for (;;) {
        WaitUntil(deadline, waitReadable, waitWritable);
        if (m_tls == nullptr) {
            char piece[kPlainReadPiece];
            const int received = SocketReceiveSome(m_socket, piece, sizeof piece);
            if (received == kSocketError)
                Fail(SmtpError::RecvFailed);
            if (received == kSocketClosed)
                return false;
            if (received > 0) {
                reply.append(piece, static_cast<size_t>(received));
                return true;
            }
            continue;
        }
        bool gotSome = false;
        for (;;) {
            char piece[kTlsReadPiece];
            ERR_clear_error();
            const int received = SSL_read(m_tls, piece, sizeof piece);
            if (received > 0) {
                reply.append(piece, static_cast<size_t>(received));
                gotSome = true;
                if (reply.size() > kReplyLimit || SSL_pending(m_tls) == 0)
                    return true;
                continue;
            }
            const int detail = SSL_get_error(m_tls, received);
            if (detail == SSL_ERROR_ZERO_RETURN)
                return gotSome;
            if (gotSome && (detail == SSL_ERROR_WANT_READ || detail == SSL_ERROR_WANT_WRITE))
                return true;
            if (detail != SSL_ERROR_WANT_READ && detail != SSL_ERROR_WANT_WRITE)
                FailTls("read", received);
            waitReadable = detail == SSL_ERROR_WANT_READ;
            waitWritable = detail == SSL_ERROR_WANT_WRITE;
            break;
        }
    }
}

std::string CSmtpChannel::ReadReply(int timeoutMs)
{
    // One deadline for the whole reply: a server that drips a byte now and
    // then cannot hold the caller past the time-out.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string reply;
    while (FinalReplyCode(reply) < 0) {
        if (!ReceiveChunk(reply, deadline))
            Fail(SmtpError::ConnectionClosed);
        if (reply.size() > kReplyLimit)
            Fail(SmtpError::LackOfMemory);
    }
    return reply;
}

std::string CSmtpChannel::PeerAddress() const
{
    return SocketPeerAddress(m_socket);
}
