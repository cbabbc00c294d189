#pragma once
// IPv4 TCP sockets for the device link, the SMTP client and the device-server
// simulator. Blocking sockets whose waits are bounded by explicit time-outs.
//
// Threading: one CTcpSocket may be used by one reading and one writing thread
// at the same time; Shutdown may come from any thread and wakes both. The
// object itself (its descriptor) must outlive every thread that uses it.

#include <cstddef>
#include <cstdint>
#include <string>

// Where a failed Connect stopped.
enum class TcpConnectFailure { kNone, kSocket, kResolve, kConnect };

class CTcpSocket {
public:
    // Receive results besides a byte count.
    static constexpr int kClosed = 0;
    static constexpr int kError = -1;
    static constexpr int kTimedOut = -2;

    CTcpSocket() = default;
    ~CTcpSocket();
    CTcpSocket(CTcpSocket&& other) noexcept;
    CTcpSocket& operator=(CTcpSocket&& other) noexcept;
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

    // Creates the socket, resolves host (name or dotted address, first IPv4
    // address) and connects without waiting longer than timeoutMs (< 0: no
    // limit of its own). On failure *error (when given) holds the system
    // error code, or the resolver's code for kResolve, and *failure the step that failed.
    bool Connect(const std::string& host, uint16_t port, int timeoutMs, int* error = nullptr,
                 TcpConnectFailure* failure = nullptr);
    bool IsOpen() const { return m_handle != kNoSocket; }
    // The system's socket, for libraries that work on it themselves (the
    // TLS layer): a descriptor on POSIX, a SOCKET on Windows.
    intptr_t NativeHandle() const { return m_handle; }
    void Close();
    // Ends both directions; a thread blocked in Receive or WaitReadable wakes
    // (Receive then gives kClosed).
    void Shutdown();
    // Sends small writes at once instead of gathering them (Nagle off).
    bool SetNoDelay(bool noDelay);

    // Sends every byte; false on error (system error kept). Never raises SIGPIPE.
    bool SendAll(const void* data, size_t length);
    // Bytes received (>0), kClosed, kError (system error kept) or kTimedOut.
    // timeoutMs < 0 waits without limit. Interrupted waits are resumed.
    int Receive(void* buffer, size_t length, int timeoutMs);
    // 1 readable (or closed), 0 timed out, -1 error.
    int WaitReadable(int timeoutMs) const;

private:
    friend class CTcpListener;
    static constexpr intptr_t kNoSocket = -1;
    explicit CTcpSocket(intptr_t handle) : m_handle(handle) {}
    intptr_t m_handle = kNoSocket;
};

class CTcpListener {
public:
    CTcpListener() = default;
    ~CTcpListener();
    CTcpListener(const CTcpListener&) = delete;
    CTcpListener& operator=(const CTcpListener&) = delete;

    // Listens on address:port (port 0 picks a free one, see Port()). False
    // with the system error kept when the address cannot be had.
    bool Listen(const std::string& address, uint16_t port);
    uint16_t Port() const { return m_port; }
    // A connected socket, or a closed one when nothing came within timeoutMs.
    CTcpSocket Accept(int timeoutMs);
    void Close();

private:
    intptr_t m_handle = -1;
    uint16_t m_port = 0;
};
