#pragma once
// Local message endpoints for the message bus. A record sent is received
// whole, in order, never merged with its neighbours: one record is one pipe
// message of the bus framing. Every wait may also watch a stop event, so a
// thread blocked on a peer can be woken at once.
//
// POSIX: SOCK_SEQPACKET Unix sockets, poll and an eventfd. A Windows build
// fills the same contract with a message-mode named pipe, overlapped I/O and
// a manual-reset event.

#include <cstddef>
#include <cstdint>
#include <string>

// Outcome of a socket operation. Error, Closed and TimedOut come with the
// system error code in the operation's error argument.
enum class LocalResult { Ok, Closed, Stopped, TimedOut, Truncated, Error };

// A manual-reset event: stays set until Reset.
class CStopEvent {
public:
    CStopEvent();
    ~CStopEvent();
    CStopEvent(const CStopEvent&) = delete;
    CStopEvent& operator=(const CStopEvent&) = delete;

    bool IsValid() const { return m_handle != -1; }
    void Set();
    void Reset();
    bool IsSet() const;
    // Waits until the event is set or the time has passed (-1: no limit).
    // True when set.
    bool WaitFor(int timeoutMs) const;

private:
    friend class CLocalSocket;
    friend class CLocalListener;
    intptr_t m_handle = -1;  // POSIX: an eventfd; Windows: an event HANDLE
};

// One connected endpoint. Send and Receive may run on two threads at once;
// Shutdown may be called from any thread and wakes both.
class CLocalSocket {
public:
    CLocalSocket() = default;
    ~CLocalSocket();
    CLocalSocket(CLocalSocket&& other) noexcept;
    CLocalSocket& operator=(CLocalSocket&& other) noexcept;
    CLocalSocket(const CLocalSocket&) = delete;
    CLocalSocket& operator=(const CLocalSocket&) = delete;

    // Connects to a listening endpoint; no wait for a busy server, no retry.
    bool Connect(const std::string& path);
    bool IsOpen() const { return m_handle != -1; }
    void Close();
    // Ends both directions: a local Send or Receive sees Closed at once; the
    // peer reads what was already sent, then sees Closed (on a Windows pipe,
    // once this end is also closed).
    void Shutdown();

    // Sends one record, waiting at most timeoutMs (-1: no limit) for room.
    // Closed when the peer has gone.
    LocalResult Send(const void* data, size_t length, int timeoutMs, int& error);
    // Receives one record of at most capacity bytes into buffer. A longer
    // record is consumed and reported as Truncated (received = its length).
    // A zero-length record gives Ok with received 0; a peer that has gone
    // gives Closed. stop may be null; timeoutMs -1 waits without limit.
    LocalResult Receive(void* buffer, size_t capacity, size_t& received,
                        const CStopEvent* stop, int timeoutMs, int& error);
    // System error code of the last failed Connect.
    int LastError() const { return m_error; }

private:
    friend class CLocalListener;
    explicit CLocalSocket(intptr_t handle) : m_handle(handle) {}
    intptr_t m_handle = -1;  // POSIX: a socket; Windows: a pipe HANDLE
    intptr_t m_wake = -1;    // Windows: the event that Shutdown sets
    int m_error = 0;
};

// The listening endpoint of a server. The endpoint file is removed by Close
// (and by the destructor) when this object created it.
class CLocalListener {
public:
    CLocalListener() = default;
    ~CLocalListener();
    CLocalListener(const CLocalListener&) = delete;
    CLocalListener& operator=(const CLocalListener&) = delete;

    // Creates the endpoint (and the folders above it) for the owner alone, or
    // for the owner and the socket group when one is set (system_dirs.h). A
    // stale endpoint left by a dead server is replaced; a live one makes
    // Listen fail (address in use).
    bool Listen(const std::string& path);
    bool IsListening() const { return m_handle != -1; }
    // Waits for the next client until the stop event is set.
    LocalResult Accept(CLocalSocket& client, const CStopEvent* stop);
    void Close();
    int LastError() const { return m_error; }

private:
    intptr_t m_handle = -1;
    int m_error = 0;
    std::string m_path;
};

// Where the endpoint named by three parts lives: the three parts as path
// components under the runtime directory (system_dirs.h). On Windows it is
// the pipe name "\\.\pipe\part1\part2\part3".
std::string LocalSocketPath(const std::string& part1, const std::string& part2,
                            const std::string& part3);

