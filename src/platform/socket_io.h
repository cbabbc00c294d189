#pragma once
// Non-blocking input and output on a connected socket, for the SMTP client:
// its TLS layer works on the system's socket itself (CTcpSocket::NativeHandle) and must
// never block past the conversation's time-outs, so the caller waits with
// SocketWait and then moves what the socket takes or holds.

#include <cstddef>
#include <string>

#include "platform/tcp_socket.h"

// Results of SocketSendSome and SocketReceiveSome besides a byte count.
constexpr int kSocketClosed = 0;
constexpr int kSocketError = -1;
constexpr int kSocketWouldBlock = -3;

bool SocketSetNonBlocking(CTcpSocket& socket, bool nonBlocking);
// Waits until the socket is readable and/or writable as asked (a closed or
// failed socket counts as ready) or timeoutMs (>= 0) has passed. 1 ready,
// 0 timed out, -1 error.
// Interrupted waits are resumed within the same time limit.
int SocketWait(const CTcpSocket& socket, bool readable, bool writable, int timeoutMs);
// Bytes sent (> 0), kSocketWouldBlock or kSocketError (system error kept). Never
// raises SIGPIPE.
int SocketSendSome(CTcpSocket& socket, const void* data, size_t length);
// Bytes received (> 0), kSocketClosed, kSocketWouldBlock or kSocketError.
int SocketReceiveSome(CTcpSocket& socket, void* buffer, size_t length);
// The peer's dotted IPv4 address; "" when it cannot be read.
std::string SocketPeerAddress(const CTcpSocket& socket);

// This machine's host name; "" when it cannot be had.
std::string LocalHostName();
// Makes a write to a socket whose peer has gone fail instead of ending the
// process (POSIX: SIGPIPE ignored, since libraries that write with write(),
// as OpenSSL does, cannot ask for MSG_NOSIGNAL; nothing to do on Windows).
// Process-wide; idempotent.
void IgnoreBrokenPipe();
