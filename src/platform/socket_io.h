#pragma once
// Non-blocking input and output on a connected socket (CTcpSocket::Fd), for
// the SMTP client: its TLS layer works on the descriptor itself and must
// never block past the conversation's time-outs, so the caller waits with
// SocketWait and then moves what the socket takes or holds.

#include <cstddef>
#include <string>

// Results of SocketSendSome and SocketReceiveSome besides a byte count.
constexpr int kSocketClosed = 0;
constexpr int kSocketError = -1;
constexpr int kSocketWouldBlock = -3;

bool SocketSetNonBlocking(int fd, bool nonBlocking);
// Waits until the socket is readable and/or writable as asked (a closed or
// failed socket counts as ready) or timeoutMs (>= 0) has passed. 1 ready,
// 0 timed out, -1 error.
// Interrupted waits are resumed within the same time limit.
int SocketWait(int fd, bool readable, bool writable, int timeoutMs);
// Bytes sent (> 0), kSocketWouldBlock or kSocketError (errno kept). Never
// raises SIGPIPE.
int SocketSendSome(int fd, const void* data, size_t length);
// Bytes received (> 0), kSocketClosed, kSocketWouldBlock or kSocketError.
int SocketReceiveSome(int fd, void* buffer, size_t length);
// The peer's dotted IPv4 address; "" when it cannot be read.
std::string SocketPeerAddress(int fd);

// This machine's host name; "" when it cannot be had.
std::string LocalHostName();
// Makes a write to a socket whose peer has gone fail with EPIPE instead of
// ending the process: libraries that write with write() (OpenSSL) cannot ask
// for MSG_NOSIGNAL. Process-wide; idempotent.
void IgnoreBrokenPipe();
