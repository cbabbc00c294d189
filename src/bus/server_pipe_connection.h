#pragma once
// One accepted client of the pipe server: a thread that reads framed
// messages from the client and hands each to the message handler, and a
// writer (SetMessage) that any thread may use.
//
// Lifetime: reference counted. The connection list holds the first
// reference; every message queued for the alarm server holds one more
// (CMessage_Internal). ReleaseRef of the last reference deletes the
// connection, after stopping its thread; so the last reference must never be
// released on the connection's own thread (the handler only adds one).
// While the handler runs the connection is listed, so the count is above 0.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "base/thread.h"
#include "platform/local_socket.h"

class CMessage;

class CServerPipeConnection : public CThread {
public:
    // Called on the connection's thread with every complete message (a view
    // valid for the call only; a zero-length message is an empty view).
    using MessageHandler = std::function<void(CServerPipeConnection& connection, const CMessage& message)>;

    // How long a write waits for a client that does not read before the
    // connection is given up.
    static constexpr int kWriteTimeoutMs = 2000;
    // How long the rest of a started message may take to arrive.
    static constexpr int kRecordTimeoutMs = 10000;

    // Owns the socket. Reference count 1 (the list's).
    explicit CServerPipeConnection(CLocalSocket socket);

    // Set before Start (the server's created hook does it).
    void SetMessageHandler(MessageHandler handler);

    // Sends one framed message. False when the client is gone or the write
    // fails; a failed write mid-message also shuts the connection down, since
    // the client could no longer find the start of the next message.
    bool SetMessage(const unsigned char* bytes, uint32_t length);
    bool SetMessage(const CMessage& message);

    void AddRef();
    void ReleaseRef();
    int RefCount() const { return m_refs.load(); }

    // Sets the stop flag and the stop event; the thread ends at once.
    void RequestStop() override;

protected:
    // Deleted through ReleaseRef only.
    ~CServerPipeConnection() override;
    uint32_t Run() override;

private:
    bool WaitForRead();

    CLocalSocket m_socket;
    CStopEvent m_stopEvent;
    MessageHandler m_handler;
    std::mutex m_writeLock;
    std::atomic<int> m_refs{1};
    std::vector<unsigned char> m_readBuffer;
};
