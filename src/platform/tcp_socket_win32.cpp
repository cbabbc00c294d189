/*
 * Implements CTcpSocket and CTcpListener on Winsock, starting it on first use through
 * EnsureWinsock. Connect connects in non-blocking mode and bounds the wait with select, while
 * Receive, WaitReadable and Accept wait through PollSocket. Each socket handed out is made
 * non-inheritable, and failures leave their code through WSASetLastError or the failing Winsock
 * call.
 */
#include "platform/tcp_socket.h"

#include <algorithm>
#include <utility>

#include "platform/system_error.h"
#include "platform/win32_support.h"

namespace {

// SOCKET is unsigned, but it is stored as intptr_t; INVALID_SOCKET then reads as -1, the same
// value as kNoSocket.
SOCKET AsSocket(intptr_t handle) {
    return static_cast<SOCKET>(handle);
}

bool ResolveIPv4(const std::string& host, in_addr& address, int& error) {
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (error != 0 || !found) {
        // A success with an empty list becomes WSAHOST_NOT_FOUND, so kResolve never comes with
        // code 0.
        if (error == 0) error = WSAHOST_NOT_FOUND;
        return false;
    }
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

bool SetBlocking(SOCKET socket, bool blocking) {
    // FIONBIO takes the non-blocking flag, so 1 turns blocking off and 0 turns it back on.
    u_long nonBlocking = blocking ? 0 : 1;
    return ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

// Connects a fresh socket without blocking and waits for the outcome (select
// reports a refused connection in the exception set).
bool ConnectWithin(SOCKET socket, const sockaddr_in& peer, int timeoutMs, int& error) {
    if (!SetBlocking(socket, false)) {
        error = WSAGetLastError();
        return false;
    }
    if (connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            error = WSAGetLastError();
            return false;
        }
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        // Splits milliseconds for timeval; for example, 2500 gives 2 s and 500000 µs. A negative
        // timeout passes nullptr instead, so select waits without limit.
        timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        // A refused attempt shows up in the failed set, and it counts in ready just as a completed
        // connect does.
        const int ready = select(0, nullptr, &writable, &failed, timeoutMs < 0 ? nullptr : &limit);
        if (ready <= 0) {
            // A time-out is given the code SystemErrorCode reports for TimedOut, so callers can
            // match it.
            error = ready == 0 ? SystemErrorCode(SystemErrorKind::TimedOut) : WSAGetLastError();
            return false;
        }
        // Either set means the attempt has finished; SO_ERROR tells which way, with 0 for a
        // connected socket.
        int length = sizeof error;
        if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
            error = WSAGetLastError();
        if (error != 0) return false;
    }
    if (!SetBlocking(socket, true)) {
        error = WSAGetLastError();
        return false;
    }
    return true;
}

}  // namespace

CTcpSocket::~CTcpSocket() {
    Close();
}

CTcpSocket::CTcpSocket(CTcpSocket&& other) noexcept : m_handle(std::exchange(other.m_handle, kNoSocket)) {}

CTcpSocket& CTcpSocket::operator=(CTcpSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = std::exchange(other.m_handle, kNoSocket);
    }
    return *this;
}

bool CTcpSocket::Connect(const std::string& host, uint16_t port, int timeoutMs, int* error,
                         TcpConnectFailure* failure) {
    Close();
    int code = 0;
    TcpConnectFailure step = TcpConnectFailure::kNone;
    sockaddr_in peer{};
    // Winsock is started before the first socket. If it cannot be started, the attempt fails at
    // the socket step.
    SOCKET socket = EnsureWinsock() ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
    if (socket == INVALID_SOCKET) {
        code = WSAGetLastError();
        step = TcpConnectFailure::kSocket;
    } else if (!ResolveIPv4(host, peer.sin_addr, code)) {
        step = TcpConnectFailure::kResolve;
    } else {
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        if (!ConnectWithin(socket, peer, timeoutMs, code)) step = TcpConnectFailure::kConnect;
    }
    if (failure) *failure = step;
    if (step != TcpConnectFailure::kNone) {
        if (socket != INVALID_SOCKET) closesocket(socket);
        if (error) *error = code;
        // The code is set after closesocket, so that call cannot overwrite it.
        WSASetLastError(code);
        return false;
    }
    // Clearing the inherit flag keeps processes this program starts from holding the connection
    // open.
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    m_handle = static_cast<intptr_t>(socket);
    return true;
}

void CTcpSocket::Close() {
    if (m_handle != kNoSocket) {
        closesocket(AsSocket(m_handle));
        m_handle = kNoSocket;
    }
}

void CTcpSocket::Shutdown() {
    if (m_handle != kNoSocket) shutdown(AsSocket(m_handle), SD_BOTH);
}

bool CTcpSocket::SetNoDelay(bool noDelay) {
    BOOL value = noDelay ? TRUE : FALSE;
    return m_handle != kNoSocket && setsockopt(AsSocket(m_handle), IPPROTO_TCP, TCP_NODELAY,
                                               reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

bool CTcpSocket::SendAll(const void* data, size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        // send takes an int length, so large buffers go out in pieces of at most 2^30 bytes; the
        // loop also covers partial sends.
        const int piece = static_cast<int>(std::min<size_t>(length, 1u << 30));
        const int sent = send(AsSocket(m_handle), bytes, piece, 0);
        if (sent == SOCKET_ERROR) return false;
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

int CTcpSocket::Receive(void* buffer, size_t length, int timeoutMs) {
    if (m_handle == kNoSocket) {
        WSASetLastError(WSAENOTSOCK);
        return kError;
    }
    if (timeoutMs >= 0) {
        const int ready = PollSocket(AsSocket(m_handle), POLLRDNORM, timeoutMs);
        if (ready < 0) return kError;
        if (ready == 0) return kTimedOut;
    }
    const int received =
        recv(AsSocket(m_handle), static_cast<char*>(buffer), static_cast<int>(std::min<size_t>(length, 1u << 30)), 0);
    if (received >= 0) return received;
    // A connection the peer reset counts as closed, as on POSIX after a FIN.
    const int code = WSAGetLastError();
    // WSAESHUTDOWN also counts as closed, so a reader woken by Shutdown gets kClosed as the header
    // states.
    return code == WSAECONNRESET || code == WSAESHUTDOWN || code == WSAECONNABORTED ? kClosed : kError;
}

int CTcpSocket::WaitReadable(int timeoutMs) const {
    if (m_handle == kNoSocket) {
        WSASetLastError(WSAENOTSOCK);
        return -1;
    }
    return PollSocket(AsSocket(m_handle), POLLRDNORM, timeoutMs);
}

CTcpListener::~CTcpListener() {
    Close();
}

bool CTcpListener::Listen(const std::string& address, uint16_t port) {
    Close();
    // Listen may be the process's first socket call, so Winsock is started here too.
    if (!EnsureWinsock()) return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    // Only a dotted address is accepted; anything else fails with WSAEINVAL before a socket is
    // made.
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) return false;
    // Another listener on the same port must fail, as on POSIX.
    BOOL exclusive = TRUE;
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    int length = sizeof local;
    // getsockname fills in the port the system chose when port 0 was asked for.
    if (bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || listen(socket, SOMAXCONN) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        // The error is saved across closesocket so the failing call's code is the one kept.
        const int saved = WSAGetLastError();
        closesocket(socket);
        WSASetLastError(saved);
        return false;
    }
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    // Non-blocking, so a connection that vanishes between poll and accept
    // cannot stall the accepting thread.
    SetBlocking(socket, false);
    m_handle = static_cast<intptr_t>(socket);
    m_port = ntohs(local.sin_port);
    return true;
}

CTcpSocket CTcpListener::Accept(int timeoutMs) {
    if (m_handle == -1 || PollSocket(static_cast<SOCKET>(m_handle), POLLRDNORM, timeoutMs) <= 0) return CTcpSocket();
    SOCKET accepted = accept(static_cast<SOCKET>(m_handle), nullptr, nullptr);
    // A connection that vanished after the poll makes accept fail here instead of blocking, and a
    // closed socket is returned.
    if (accepted == INVALID_SOCKET) return CTcpSocket();
    // An accepted socket takes the listener's non-blocking mode on Windows.
    SetBlocking(accepted, true);
    // Accepted sockets are made non-inheritable as well, like those from Connect.
    SetHandleInformation(reinterpret_cast<HANDLE>(accepted), HANDLE_FLAG_INHERIT, 0);
    return CTcpSocket(static_cast<intptr_t>(accepted));
}

void CTcpListener::Close() {
    if (m_handle != -1) {
        closesocket(static_cast<SOCKET>(m_handle));
        m_handle = -1;
    }
    m_port = 0;
}
