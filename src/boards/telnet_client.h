#pragma once
// The line-oriented TCP client under the device link: connects to a host and
// port, writes formatted command lines ending in a line feed, and reads lines
// out of a linear 8 KiB receive buffer. There is no telnet negotiation; the
// name is the only telnet thing about it.
//
// Threading: one thread writes while one other thread reads; Close may come
// from any thread and wakes a blocked read. Every connection gets its own id,
// so a thread that saw a read fail can close that connection only, never a
// newer one that another thread opened meanwhile.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/log.h"

class CPoller;

class CTelnetClient {
    struct Connection;

public:
    // Connect results.
    static constexpr int kConnected = 0;
    static constexpr int kConnectFailed = 1;
    // Write results (kNotConnected is shared with ReadLine).
    static constexpr int kWritten = 0;
    static constexpr int kNotConnected = 1;
    static constexpr int kWriteFailed = 2;
    // ReadLine results.
    static constexpr int kLineRead = 0;
    // The peer closed, the read failed, the connection was closed from this
    // side, or a line did not fit the buffer. The caller closes.
    static constexpr int kConnectionLost = 4;
    // No complete line within the receive time-out; a partial line stays
    // buffered and is completed by a later call.
    static constexpr int kTimedOut = 5;

    static constexpr size_t kBufferSize = 8192;

    CTelnetClient();
    virtual ~CTelnetClient();
    CTelnetClient(const CTelnetClient&) = delete;
    CTelnetClient& operator=(const CTelnetClient&) = delete;

    // Closes any open connection first. kConnected or kConnectFailed.
    int Connect(const std::string& host, int port);
    // Closes the open connection, if any, and drops what it had buffered.
    void Close();
    // Closes the connection only while it is still the one with this id.
    void CloseConnection(uint64_t connectionId);
    bool IsConnected() const { return ConnectionId() != 0; }
    // Id of the open connection; 0 when closed.
    uint64_t ConnectionId() const;

    // Formats one line; a line feed is appended unless the text ends with one.
    int Write(const char* format, ...) QV_PRINTF(2, 3);
    int WriteV(const char* format, va_list args);

    // The next line without its line feed (and without a carriage return
    // before it, when the line has two characters or more). With acceptAll
    // false, pushed ("!") and intermediate ("+") lines are skipped. Waits
    // across TCP segments until a line is complete.
    int ReadLine(std::string& out, bool acceptAll);

    // Reads the lines of the connection that is open when it is made, for a
    // thread that reads many lines (the notification thread): the look-up of
    // the connection and its read lock are taken once, so other readers of
    // that connection wait until the reader is gone. Same results and rules
    // as ReadLine; once that connection is closed, reads give kConnectionLost.
    class CReader {
    public:
        explicit CReader(const CTelnetClient& client) : m_connection(client.Current()) {}
        // 0 when no connection was open.
        uint64_t ConnectionId() const;
        int ReadLine(std::string& out, bool acceptAll);
        // The same line as a view into the receive buffer, so that a flood of
        // lines is read without copying each. Only a read that has to wait
        // for the peer moves the buffer: the views of this call and of the
        // TakeBufferedLine calls after it stay valid until the next ReadLine
        // of this reader (or its end).
        int ReadLine(std::string_view& out, bool acceptAll);
        // The next line when the buffer holds it whole already; false, without
        // waiting for the peer, when it does not (or the connection is gone).
        // Lets the reader deliver a run of lines that came together at once.
        bool TakeBufferedLine(std::string_view& out, bool acceptAll);

    private:
        void LockForReading();

        std::shared_ptr<Connection> m_connection;
        std::unique_lock<std::mutex> m_reading;
    };

    // The connection that is open now, watched in a poller for a thread that
    // reads many connections without waiting on any (the link poller). The
    // watch names that connection until it ends, also when the client has
    // moved on to another one; ending it (End, or the destructor) takes the
    // socket out of the poller. One thread reads through a watch.
    class CWatch {
    public:
        CWatch() = default;
        ~CWatch() { End(); }
        CWatch(const CWatch&) = delete;
        CWatch& operator=(const CWatch&) = delete;

        // 0 when nothing is watched.
        uint64_t ConnectionId() const;
        // Receives what the socket holds now, without waiting: kLineRead
        // when bytes came, kTimedOut when none, kConnectionLost when the
        // connection is gone (closed by the peer or here, or a line that
        // does not fit the buffer). Moves the buffer: views taken before
        // are no longer valid.
        int Receive();
        // The next whole line of the buffer, as CReader::TakeBufferedLine.
        bool TakeBufferedLine(std::string_view& out, bool acceptAll);
        void End();

    private:
        friend class CTelnetClient;
        std::shared_ptr<Connection> m_connection;
        CPoller* m_poller = nullptr;
    };
    // Watches the open connection in the poller under the token (any earlier
    // watch ends first). False when no connection is open or the poller
    // refuses it.
    bool Watch(CPoller& poller, void* token, CWatch& watch);

    // Bounds every wait for received bytes on the given connection (0: the
    // open one). 0 ms waits without limit, which is also the default of a
    // new connection. False when that connection is not open.
    bool SetReceiveTimeout(int milliseconds, uint64_t connectionId = 0);

private:
    std::shared_ptr<Connection> Current() const;

    mutable std::mutex m_lock;  // guards the two fields below
    std::shared_ptr<Connection> m_connection;
    uint64_t m_lastId = 0;
};
