/*
 * Implements the socket calls with Winsock on the SOCKET handle that CTcpSocket::NativeHandle
 * gives. Waiting goes through PollSocket with the normal-data read and write events. A failed call
 * with WSAEWOULDBLOCK becomes kSocketWouldBlock. No signal exists for a broken pipe, so
 * IgnoreBrokenPipe does nothing.
 */
#include "platform/socket_io.h"

#include <climits>

#include "platform/win32_support.h"

namespace {

SOCKET AsSocket(const CTcpSocket& socket) {
    return static_cast<SOCKET>(socket.NativeHandle());
}

}  // namespace

bool SocketSetNonBlocking(CTcpSocket& socket, bool nonBlocking) {
    // FIONBIO sets or clears non-blocking mode in one call, with no flags to read first.
    u_long value = nonBlocking ? 1 : 0;
    return ioctlsocket(AsSocket(socket), FIONBIO, &value) == 0;
}

int SocketWait(const CTcpSocket& socket, bool readable, bool writable, int timeoutMs) {
    const short events = static_cast<short>((readable ? POLLRDNORM : 0) | (writable ? POLLWRNORM : 0));
    // A negative time-out is passed as 0, which gives one check without waiting.
    return PollSocket(AsSocket(socket), events, timeoutMs < 0 ? 0 : timeoutMs);
}

int SocketSendSome(CTcpSocket& socket, const void* data, size_t length) {
    const int sent = send(AsSocket(socket), static_cast<const char*>(data),
                          static_cast<int>(length > INT_MAX ? INT_MAX : length), 0);
    if (sent > 0) return sent;
    if (sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return kSocketWouldBlock;
    return kSocketError;
}

int SocketReceiveSome(CTcpSocket& socket, void* buffer, size_t length) {
    const int received = recv(AsSocket(socket), static_cast<char*>(buffer),
                              static_cast<int>(length > INT_MAX ? INT_MAX : length), 0);
    // A result of 0 is an orderly close by the peer, which equals kSocketClosed.
    if (received >= 0) return received;
    if (WSAGetLastError() == WSAEWOULDBLOCK) return kSocketWouldBlock;
    return kSocketError;
}

std::string SocketPeerAddress(const CTcpSocket& socket) {
    sockaddr_in address{};
    int size = sizeof address;
    if (getpeername(AsSocket(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        address.sin_family != AF_INET)
        return "";
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) return "";
    return text;
}

std::string LocalHostName() {
    // Winsock must be started before gethostname can be called.
    if (!EnsureWinsock()) return "";
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

void IgnoreBrokenPipe() {}
