#pragma once
// IPv4 TCP sockets for the device link, the SMTP client and the device-server
// simulator. Blocking sockets whose waits are bounded by explicit time-outs.

#include <cstddef>
#include <cstdint>
#include <string>

class CTcpSocket {
public:
    // Receive results besides a byte count.
    static constexpr int kClosed = 0;
    static constexpr int kError = -1;
    static constexpr int kTimedOut = -2;

    CTcpSocket() = default;
    explicit CTcpSocket(int fd) : m_fd(fd) {}
    ~CTcpSocket();
    CTcpSocket(CTcpSocket&& other) noexcept;
    CTcpSocket& operator=(CTcpSocket&& other) noexcept;
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

    // Resolves host (name or dotted address) and connects without waiting
    // longer than timeoutMs. On failure *error (when given) holds errno.
    bool Connect(const std::string& host, uint16_t port, int timeoutMs, int* error = nullptr);
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    void Close();
    // Ends both directions; a thread blocked in Receive wakes with kClosed.
    void Shutdown();

    // Sends every byte; false on error (errno kept).
    bool SendAll(const void* data, size_t length);
    // Bytes received (>0), kClosed, kError or kTimedOut. timeoutMs < 0 waits
    // without limit.
    int Receive(void* buffer, size_t length, int timeoutMs);
    // 1 readable (or closed), 0 timed out, -1 error.
    int WaitReadable(int timeoutMs) const;

private:
    int m_fd = -1;
};

class CTcpListener {
public:
    CTcpListener() = default;
    ~CTcpListener();
    CTcpListener(const CTcpListener&) = delete;
    CTcpListener& operator=(const CTcpListener&) = delete;

    // Listens on address:port (port 0 picks a free one, see Port()).
    bool Listen(const std::string& address, uint16_t port);
    uint16_t Port() const { return m_port; }
    // A connected socket, or a closed one when nothing came within timeoutMs.
    CTcpSocket Accept(int timeoutMs);
    void Close();

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};
