/*
 * Implements CTcpSocket and CTcpListener with BSD sockets and poll. Connect makes a close-on-exec
 * socket, resolves the host and connects in non-blocking mode so PollOne can bound the wait, then
 * returns the socket to blocking mode. Every later wait (Receive, WaitReadable, Accept) goes
 * through PollOne, which resumes after EINTR with the time left. Failures leave their code in
 * errno, and a closed object holds -1.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// poll() on one descriptor; interrupted waits go on with the time that is left.
int PollOne(int fd, short events, int timeoutMs) {
    // With a negative timeout the deadline is never read and poll gets the negative value, meaning
    // no limit. Example: timeoutMs 500 with an EINTR after 200 ms leaves about 300 ms for the next
    // poll.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int wait = timeoutMs;
        if (timeoutMs >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd entry{fd, events, 0};
        int ready = poll(&entry, 1, wait);
        if (ready >= 0) return ready > 0 ? 1 : 0;
        if (errno != EINTR) return -1;
    }
}

bool ResolveIPv4(const std::string& host, in_addr& address, int& error) {
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // On failure error holds a getaddrinfo EAI_ code, not an errno value; Connect passes it on
    // unchanged as the kResolve code.
    if (error != 0 || !found) {
        // A success with an empty list becomes EAI_NONAME, so kResolve never comes with code 0.
        if (error == 0) error = EAI_NONAME;
        return false;
    }
    // The hints allow only AF_INET, which makes the cast to sockaddr_in valid; only the first
    // address is used.
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

bool SetBlocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

// Connects a fresh non-blocking socket and waits for the outcome.
bool ConnectWithin(int fd, const sockaddr_in& peer, int timeoutMs, int& error) {
    if (!SetBlocking(fd, false)) {
        error = errno;
        return false;
    }
    // An immediate success skips the wait and goes straight back to blocking mode.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        if (errno != EINPROGRESS) {
            error = errno;
            return false;
        }
        int ready = PollOne(fd, POLLOUT, timeoutMs);
        if (ready <= 0) {
            error = ready == 0 ? ETIMEDOUT : errno;
            return false;
        }
        socklen_t length = sizeof error;
        // Writability only says the attempt finished. SO_ERROR gives the outcome, for example
        // ECONNREFUSED, or 0 once connected.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        if (error != 0) return false;
    }
    if (!SetBlocking(fd, true)) {
        error = errno;
        return false;
    }
    return true;
}

}  // namespace

CTcpSocket::~CTcpSocket() {
    Close();
}

CTcpSocket::CTcpSocket(CTcpSocket&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

CTcpSocket& CTcpSocket::operator=(CTcpSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

bool CTcpSocket::Connect(const std::string& host, uint16_t port, int timeoutMs, int* error,
                         TcpConnectFailure* failure) {
    // Reconnecting drops any current connection first, so on failure the object is left closed.
    Close();
    int code = 0;
    TcpConnectFailure step = TcpConnectFailure::kNone;
    sockaddr_in peer{};
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        code = errno;
        step = TcpConnectFailure::kSocket;
    } else if (!ResolveIPv4(host, peer.sin_addr, code)) {
        step = TcpConnectFailure::kResolve;
    } else {
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        if (!ConnectWithin(fd, peer, timeoutMs, code)) step = TcpConnectFailure::kConnect;
    }
    if (failure) *failure = step;
    if (step != TcpConnectFailure::kNone) {
        if (fd >= 0) close(fd);
        if (error) *error = code;
        // errno is set after close(), so the code survives it for LastSystemError.
        errno = code;
        return false;
    }
    m_handle = fd;
    return true;
}

void CTcpSocket::Close() {
    if (m_handle >= 0) {
        close(m_handle);
        m_handle = -1;
    }
}

void CTcpSocket::Shutdown() {
    // Leaves the descriptor open, so threads blocked in poll or recv wake on it and Close can
    // follow once they have returned.
    if (m_handle >= 0) shutdown(m_handle, SHUT_RDWR);
}

bool CTcpSocket::SetNoDelay(bool noDelay) {
    int value = noDelay ? 1 : 0;
    return m_handle >= 0 && setsockopt(m_handle, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

bool CTcpSocket::SendAll(const void* data, size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        // MSG_NOSIGNAL turns a send to a gone peer into an EPIPE error instead of a signal.
        // Partial sends advance the pointer and the loop continues.
        ssize_t sent = send(m_handle, bytes, length, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

int CTcpSocket::Receive(void* buffer, size_t length, int timeoutMs) {
    if (m_handle < 0) {
        errno = EBADF;
        return kError;
    }
    // The poll bounds only the wait for the first bytes. Once the socket is readable, recv returns
    // what has arrived, possibly fewer than length bytes.
    if (timeoutMs >= 0) {
        int ready = PollOne(m_handle, POLLIN, timeoutMs);
        if (ready < 0) return kError;
        if (ready == 0) return kTimedOut;
    }
    for (;;) {
        ssize_t received = recv(m_handle, buffer, length, 0);
        if (received >= 0) return static_cast<int>(received);
        if (errno != EINTR) return kError;
    }
}

int CTcpSocket::WaitReadable(int timeoutMs) const {
    if (m_handle < 0) {
        errno = EBADF;
        return -1;
    }
    return PollOne(m_handle, POLLIN, timeoutMs);
}

CTcpListener::~CTcpListener() {
    Close();
}

bool CTcpListener::Listen(const std::string& address, uint16_t port) {
    Close();
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    // Only a dotted IPv4 address is accepted; a host name fails with EINVAL before any socket
    // exists.
    if (inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        errno = EINVAL;
        return false;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return false;
    int reuse = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    socklen_t length = sizeof local;
    // getsockname reads back the port the system chose, so Port() is correct when port 0 was asked
    // for.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return false;
    }
    // Non-blocking, so a connection that vanishes between poll and accept
    // cannot stall the accepting thread.
    SetBlocking(fd, false);
    m_handle = fd;
    m_port = ntohs(local.sin_port);
    return true;
}

CTcpSocket CTcpListener::Accept(int timeoutMs) {
    // A closed listener, a time-out and a poll error all return a closed socket, so the caller
    // cannot tell them apart.
    if (m_handle < 0 || PollOne(m_handle, POLLIN, timeoutMs) <= 0) return CTcpSocket();
    int fd;
    do {
        // If accept fails for a reason other than EINTR, fd is -1 and the returned socket is
        // closed.
        fd = accept4(m_handle, nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return CTcpSocket(fd);
}

void CTcpListener::Close() {
    if (m_handle >= 0) {
        close(m_handle);
        m_handle = -1;
    }
    m_port = 0;
}
