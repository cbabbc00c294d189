/*
 * Implements the socket calls on the POSIX descriptor that CTcpSocket::NativeHandle gives. Each
 * call makes one attempt and retries only when a signal interrupts it. EAGAIN becomes
 * kSocketWouldBlock, so the caller goes back to SocketWait with what is left of its time-out.
 * Counts are capped at INT_MAX so that they fit the int results. Writes here use MSG_NOSIGNAL, and
 * IgnoreBrokenPipe covers writes made outside these calls.
 */
#include "platform/socket_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

bool SocketSetNonBlocking(CTcpSocket& socket, bool nonBlocking)
{
    const int fd = static_cast<int>(socket.NativeHandle());
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    // When the socket is already in the wanted mode, no second fcntl call is made.
    return wanted == flags || fcntl(fd, F_SETFL, wanted) == 0;
}

int SocketWait(const CTcpSocket& socket, bool readable, bool writable, int timeoutMs)
{
    const int fd = static_cast<int>(socket.NativeHandle());
    using Clock = std::chrono::steady_clock;
    // A deadline rather than a fixed time-out means a wait resumed after EINTR gets only the
    // remaining time: a 500 ms wait interrupted after 200 ms polls again for about 300 ms. A
    // negative time-out polls once without waiting.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd entry{};
    entry.fd = fd;
    entry.events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int result = poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (result > 0)
            return (entry.revents & POLLNVAL) != 0 ? -1 : 1;
        if (result == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int SocketSendSome(CTcpSocket& socket, const void* data, size_t length)
{
    const int fd = static_cast<int>(socket.NativeHandle());
    // The count is capped so that it fits the int result; the caller sends the rest on a later
    // call.
    if (length > INT_MAX)
        length = INT_MAX;
    for (;;) {
        const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
        if (sent > 0)
            return static_cast<int>(sent);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return kSocketWouldBlock;
        return kSocketError;
    }
}

int SocketReceiveSome(CTcpSocket& socket, void* buffer, size_t length)
{
    const int fd = static_cast<int>(socket.NativeHandle());
    if (length > INT_MAX)
        length = INT_MAX;
    for (;;) {
        const ssize_t received = recv(fd, buffer, length, 0);
        // A result of 0 is the peer's orderly close, which equals kSocketClosed.
        if (received >= 0)
            return static_cast<int>(received);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return kSocketWouldBlock;
        return kSocketError;
    }
}

std::string SocketPeerAddress(const CTcpSocket& socket)
{
    const int fd = static_cast<int>(socket.NativeHandle());
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET)
        return "";
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr)
        return "";
    return text;
}

std::string LocalHostName()
{
    char name[256] = {};
    // One byte is kept for the zero the array was filled with, since gethostname need not
    // terminate a truncated name.
    if (gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

void IgnoreBrokenPipe()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}
