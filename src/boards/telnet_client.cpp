#include "boards/telnet_client.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/poller.h"
#include "platform/tcp_socket.h"

namespace {

// A connect to the device server on this machine is answered at once; the
// bound only keeps a wedged peer from holding the connecting thread.
constexpr int kConnectTimeoutMs = 1000;
// A link's receive buffer at first: a few answer or pushed lines.
constexpr size_t kFirstBufferSize = 512;

}  // namespace

// One connection and its receive buffer. Shared between the client and a
// thread that is reading from it, so the descriptor is released only when
// both are done with it; Close merely shuts it down, which wakes the reader.
struct CTelnetClient::Connection {
    CTcpSocket socket;
    uint64_t id = 0;
    std::string host;
    int port = 0;
    std::atomic<int> receiveTimeoutMs{0};
    // Set once the connection is closed from this side: what the socket
    // still holds is not read any more.
    std::atomic<bool> finished{false};

    // Reading: one reader at a time. Unread bytes are buffer[start, start +
    // count); consumed lines are moved out before the next receive. The
    // buffer grows up to kBufferSize only when lines come faster or longer
    // than it holds: a thousand idle links keep a small one each.
    std::mutex readLock;
    std::unique_ptr<char[]> buffer;
    size_t capacity = 0;
    size_t start = 0;
    size_t count = 0;

    // Ends the connection; wakes a blocked reader.
    void Finish() {
        finished = true;
        socket.Shutdown();
    }
    bool TakeLine(std::string_view& out, bool acceptAll);
    int Read(std::string_view& out, bool acceptAll);
    // Makes room at the end of the buffer; false (the connection finished)
    // when a whole buffer holds no line feed.
    bool MakeRoom();
    int ReceiveNow();
};

bool CTelnetClient::Connection::TakeLine(std::string_view& out, bool acceptAll) {
    while (count > 0) {
        const char* begin = buffer.get() + start;
        const char* feed = static_cast<const char*>(memchr(begin, '\n', count));
        if (!feed) return false;
        size_t length = static_cast<size_t>(feed - begin);
        bool skip = !acceptAll && length > 0 && (begin[0] == '!' || begin[0] == '+');
        if (!skip) {
            size_t kept = length;
            if (kept >= 2 && begin[kept - 1] == '\r') --kept;
            out = std::string_view(begin, kept);
        }
        start += length + 1;
        count -= length + 1;
        if (count == 0) start = 0;
        if (!skip) return true;
    }
    return false;
}

bool CTelnetClient::Connection::MakeRoom() {
    if (count == kBufferSize) {
        // Such a line can never be completed, and reading on behind it
        // would take its tail for a line: the connection is finished, as
        // if the peer had closed it.
        LogError("Line from %s:%d longer than %zu bytes, connection dropped", host.c_str(), port, kBufferSize);
        Finish();
        start = count = 0;
        return false;
    }
    if (count == capacity) {
        const size_t grown = capacity == 0 ? kFirstBufferSize : std::min(capacity * 2, kBufferSize);
        auto larger = std::make_unique<char[]>(grown);
        if (count > 0) memcpy(larger.get(), buffer.get() + start, count);
        buffer = std::move(larger);
        capacity = grown;
        start = 0;
    } else if (start > 0) {
        memmove(buffer.get(), buffer.get() + start, count);
        start = 0;
    }
    return true;
}

int CTelnetClient::Connection::ReceiveNow() {
    if (finished.load(std::memory_order_relaxed) || !MakeRoom()) return kConnectionLost;
    const int received = socket.Receive(buffer.get() + count, capacity - count, 0);
    if (received == CTcpSocket::kTimedOut) return kTimedOut;
    if (received <= 0) return kConnectionLost;
    count += static_cast<size_t>(received);
    return kLineRead;
}

int CTelnetClient::Connection::Read(std::string_view& out, bool acceptAll) {
    for (;;) {
        if (finished.load(std::memory_order_relaxed)) return kConnectionLost;
        if (TakeLine(out, acceptAll)) return kLineRead;
        if (!MakeRoom()) return kConnectionLost;
        int timeout = receiveTimeoutMs.load(std::memory_order_relaxed);
        int received = socket.Receive(buffer.get() + count, capacity - count, timeout > 0 ? timeout : -1);
        if (received > 0) {
            count += static_cast<size_t>(received);
        } else {
            return received == CTcpSocket::kTimedOut ? kTimedOut : kConnectionLost;
        }
    }
}

CTelnetClient::CTelnetClient() = default;

CTelnetClient::~CTelnetClient() {
    Close();
}

int CTelnetClient::Connect(const std::string& host, int port) {
    if (host.empty() || port <= 0 || port > 65535) {
        LogError("Error : Host or Port empty");
        return kConnectFailed;
    }
    Close();
    auto connection = std::make_shared<Connection>();
    int error = 0;
    TcpConnectFailure failure = TcpConnectFailure::kNone;
    if (!connection->socket.Connect(host, static_cast<uint16_t>(port), kConnectTimeoutMs, &error, &failure)) {
        switch (failure) {
        case TcpConnectFailure::kSocket:
            LogSystemError(error, "Socket creation to %s:%d failed", host.c_str(), port);
            break;
        case TcpConnectFailure::kResolve:
            LogError("Error no such host %s:%d", host.c_str(), port);
            break;
        default:
            LogError("Socket connection to %s:%d failed", host.c_str(), port);
            break;
        }
        return kConnectFailed;
    }
    // Command lines are single small writes that wait for their answer.
    connection->socket.SetNoDelay(true);
    connection->host = host;
    connection->port = port;
    std::lock_guard<std::mutex> guard(m_lock);
    connection->id = ++m_lastId;
    m_connection = std::move(connection);
    return kConnected;
}

void CTelnetClient::Close() {
    std::shared_ptr<Connection> closed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        closed = std::move(m_connection);
    }
    if (closed) closed->Finish();
}

void CTelnetClient::CloseConnection(uint64_t connectionId) {
    std::shared_ptr<Connection> closed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_connection && m_connection->id == connectionId) closed = std::move(m_connection);
    }
    if (closed) closed->Finish();
}

uint64_t CTelnetClient::ConnectionId() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connection ? m_connection->id : 0;
}

std::shared_ptr<CTelnetClient::Connection> CTelnetClient::Current() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_connection;
}

int CTelnetClient::Write(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = WriteV(format, args);
    va_end(args);
    return result;
}

int CTelnetClient::WriteV(const char* format, va_list args) {
    std::shared_ptr<Connection> connection = Current();
    if (!connection) return kNotConnected;
    if (!format) return kWriteFailed;
    std::string text = FormatString(format, args);
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    return connection->socket.SendAll(text.data(), text.size()) ? kWritten : kWriteFailed;
}

int CTelnetClient::ReadLine(std::string& out, bool acceptAll) {
    return CReader(*this).ReadLine(out, acceptAll);
}

uint64_t CTelnetClient::CReader::ConnectionId() const {
    return m_connection ? m_connection->id : 0;
}

void CTelnetClient::CReader::LockForReading() {
    if (!m_reading.owns_lock()) m_reading = std::unique_lock<std::mutex>(m_connection->readLock);
}

int CTelnetClient::CReader::ReadLine(std::string& out, bool acceptAll) {
    std::string_view line;
    const int result = ReadLine(line, acceptAll);
    out.assign(line);
    return result;
}

int CTelnetClient::CReader::ReadLine(std::string_view& out, bool acceptAll) {
    out = std::string_view();
    if (!m_connection) return kNotConnected;
    LockForReading();
    return m_connection->Read(out, acceptAll);
}

bool CTelnetClient::CReader::TakeBufferedLine(std::string_view& out, bool acceptAll) {
    if (!m_connection) return false;
    LockForReading();
    if (m_connection->finished.load(std::memory_order_relaxed)) return false;
    return m_connection->TakeLine(out, acceptAll);
}

bool CTelnetClient::Watch(CPoller& poller, void* token, CWatch& watch) {
    watch.End();
    std::shared_ptr<Connection> connection = Current();
    if (!connection || !poller.Watch(connection->socket, token)) return false;
    watch.m_connection = std::move(connection);
    watch.m_poller = &poller;
    return true;
}

uint64_t CTelnetClient::CWatch::ConnectionId() const {
    return m_connection ? m_connection->id : 0;
}

int CTelnetClient::CWatch::Receive() {
    if (!m_connection) return kConnectionLost;
    std::lock_guard<std::mutex> reading(m_connection->readLock);
    return m_connection->ReceiveNow();
}

bool CTelnetClient::CWatch::TakeBufferedLine(std::string_view& out, bool acceptAll) {
    if (!m_connection) return false;
    std::lock_guard<std::mutex> reading(m_connection->readLock);
    if (m_connection->finished.load(std::memory_order_relaxed)) return false;
    return m_connection->TakeLine(out, acceptAll);
}

void CTelnetClient::CWatch::End() {
    if (m_poller && m_connection) m_poller->Unwatch(m_connection->socket);
    m_poller = nullptr;
    m_connection.reset();
}

bool CTelnetClient::SetReceiveTimeout(int milliseconds, uint64_t connectionId) {
    std::shared_ptr<Connection> connection = Current();
    if (!connection || (connectionId != 0 && connection->id != connectionId)) return false;
    connection->receiveTimeoutMs.store(milliseconds < 0 ? 0 : milliseconds, std::memory_order_relaxed);
    return true;
}
