/*
 * Serves one accepted client. The connection's own thread reads length-framed messages with
 * ReadFrame and passes each one to the handler as a view over the read buffer. SetMessage writes
 * framed messages from any thread, under a write lock. The reference count starts at 1, and the
 * ReleaseRef that takes it to zero deletes the object; the destructor joins the thread first.
 * Either side ending shuts the socket down: Run does it after its read loop, SetMessage after a
 * failed write.
 */
#include "bus/server_pipe_connection.h"


#include "base/log.h"
#include "bus/framing.h"
#include "bus/message.h"
#include "bus/message_internal.h"

namespace {

// A client message has to fit into the alarm server's queue with its envelope.
constexpr uint32_t kMaxClientMessage = kMaxQueuedMessage;

}  // namespace

// The thread is not started here; the list's Add starts it, after the server's created hook has
// set the handler.
CServerPipeConnection::CServerPipeConnection(CLocalSocket socket) : CThread(3), m_socket(std::move(socket)) {}

CServerPipeConnection::~CServerPipeConnection() {
    // Joins the thread before the members are destroyed, so Run never touches a destroyed socket,
    // buffer or handler.
    Stop();
}

void CServerPipeConnection::SetMessageHandler(MessageHandler handler) {
    m_handler = std::move(handler);
}

void CServerPipeConnection::RequestStop() {
    CThread::RequestStop();
    // Setting the event wakes a ReadFrame that is waiting on it, which then returns Stopped
    // instead of waiting out the read.
    m_stopEvent.Set();
}

void CServerPipeConnection::AddRef() {
    // Relaxed ordering is enough here: whoever adds a reference already holds one, so the count
    // cannot reach zero in the meantime.
    m_refs.fetch_add(1, std::memory_order_relaxed);
}

void CServerPipeConnection::ReleaseRef() {
    // Only the call that takes the count from 1 to 0 deletes. acq_rel makes the other holders'
    // earlier writes visible to the thread that runs the destructor.
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

uint32_t CServerPipeConnection::Run() {
    // Without an open socket or a usable stop event, the thread has nothing to wait on.
    if (!m_socket.IsOpen() || !m_stopEvent.IsValid()) {
        LogError("CServerPipeConnection No pipe");
        LogError("CServerPipeConnection Pipe Not Initialize");
        return static_cast<uint32_t>(-1);
    }
    // Each pass reads and handles one message; any read status other than Ok ends the loop.
    while (!StopRequested() && WaitForRead()) {
    }
    // Nothing more is read: the client learns at once that it has been let
    // go, not only when the last queued message naming it is handled.
    m_socket.Shutdown();
    return 0;
}

bool CServerPipeConnection::WaitForRead() {
    // A declared length above kMaxClientMessage comes back as TooLarge, as the four-gigabyte test
    // case shows.
    FrameResult result =
        ReadFrame(m_socket, &m_stopEvent, kMaxClientMessage, -1, kRecordTimeoutMs, m_readBuffer);
    switch (result.status) {
        case FrameStatus::Ok: break;
        // A closed client, a stop, or a message that is not completed within kRecordTimeoutMs ends
        // the connection without a log line; the tests treat leaving as no failure.
        case FrameStatus::Closed:
        case FrameStatus::Stopped:
        case FrameStatus::TimedOut:
            return false;
        case FrameStatus::BadLengthRecord:
            LogSystemError(result.error, "CServerPipeConnection::WaitForRead failed read data size");
            return false;
        case FrameStatus::TooLarge:
            LogError("CServerPipeConnection::WaitForRead message too large (%u bytes)", result.length);
            return false;
        case FrameStatus::LengthError:
            LogSystemError(result.error, "CServerPipeConnection::WaitForRead GetOverlappedResult failed");
            return false;
        case FrameStatus::DataError:
            LogSystemError(result.error, "CServerPipeConnection::ReadFile failed");
            return false;
    }
    // The view borrows m_readBuffer, which the next ReadFrame overwrites, so the handler has to
    // copy anything it keeps past the call.
    if (m_handler) {
        CMessage view(m_readBuffer.data(), static_cast<uint32_t>(m_readBuffer.size()));
        m_handler(*this, view);
    }
    return true;
}

bool CServerPipeConnection::SetMessage(const unsigned char* bytes, uint32_t length) {
    if (!m_socket.IsOpen()) {
        LogError("CServerPipeConnection::SetMessage pipe not initialized");
        return false;
    }
    // The size is checked before the lock is taken, so an oversized message never holds up other
    // writers.
    if (length > kMaxMessageSize) {
        LogError("CServerPipeConnection::SetMessage message too large (%u bytes)", length);
        return false;
    }
    // Keeps one message's length record and its bytes together when several threads write to this
    // client, for example the stopping callback and the alarm server thread.
    std::lock_guard<std::mutex> guard(m_writeLock);
    FrameResult result = WriteFrame(m_socket, bytes, length, kWriteTimeoutMs);
    if (result.status == FrameStatus::Ok) {
        return true;
    }
    if (result.status == FrameStatus::LengthError) {
        LogSystemError(result.error, "CServerPipeConnection::SetMessage failed write data size");
    } else if (result.status == FrameStatus::DataError) {
        LogSystemError(result.error, "CServerPipeConnection::SetMessage failed write data");
    }
    // The client has gone or is out of step: end the connection; its thread
    // then ends and the list lets it go.
    m_socket.Shutdown();
    return false;
}

bool CServerPipeConnection::SetMessage(const CMessage& message) {
    return SetMessage(message.Data(), message.Size());
}
