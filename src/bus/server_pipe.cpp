#include "bus/server_pipe.h"

#include "base/log.h"
#include "bus/message.h"
#include "bus/server_pipe_connection.h"

namespace {

constexpr int kNormalPriority = 2;
// After a failed pass (endpoint cannot be made, no descriptors left) the
// loop pauses instead of spinning on the same failure.
constexpr int kRetryPauseMs = 500;
// How long a client past the limit waits for a place before it is refused.
constexpr int kRoomWaitMs = 1000;
constexpr int kRoomPollMs = 10;

}  // namespace

CServerPipe::CServerPipe(std::string part1, std::string part2, std::string part3)
    : CThread(3),
      m_parts{std::move(part1), std::move(part2), std::move(part3)},
      m_connections(std::make_unique<CServerPipeConnectionList>()) {
    m_connections->Start(kNormalPriority);
}

CServerPipe::~CServerPipe() {
    // No client is accepted any more before the connections are stopped, so
    // none can be listed after the list has been emptied.
    Stop();
    m_connections->RequestStop();
    m_connections->Stop();
    m_connections.reset();
}

void CServerPipe::SetCreatedHook(ConnectionCallback created) {
    m_created = std::move(created);
}

void CServerPipe::SetDroppedCallback(ConnectionCallback dropped) {
    m_connections->SetDroppedCallback(std::move(dropped));
}

void CServerPipe::SetStoppingCallback(ConnectionCallback stopping) {
    m_connections->SetStoppingCallback(std::move(stopping));
}

void CServerPipe::RequestStop() {
    CThread::RequestStop();
    m_stopEvent.Set();
    m_connections->RequestStop();
}

int CServerPipe::ConnectionCount() {
    return m_connections->Count();
}

int CServerPipe::SendToAll(const CMessage& message, const CServerPipeConnection* except) {
    int reached = 0;
    for (CServerPipeConnection* connection : m_connections->Referenced(except)) {
        if (connection->SetMessage(message)) {
            ++reached;
        }
        connection->ReleaseRef();
    }
    return reached;
}

void CServerPipe::CloseConnection(CServerPipeConnection* connection) {
    m_connections->Remove(connection, false);
}

void CServerPipe::DropConnection(CServerPipeConnection* connection) {
    m_connections->Remove(connection, true);
}

uint32_t CServerPipe::Run() {
    for (const std::string& part : m_parts) {
        if (part.empty()) {
            LogError("CServerPipe No pipe name");
            LogError("CServerPipe Pipe Not Initialize");
            return static_cast<uint32_t>(-1);
        }
    }
    while (!StopRequested()) {
        if (!WaitForClient() && !StopRequested()) {
            m_stopEvent.WaitFor(kRetryPauseMs);
        }
    }
    // Clients that come now are refused at once instead of waiting unseen.
    m_listener.Close();
    return 0;
}

bool CServerPipe::CreatePipe() {
    std::string path = LocalSocketPath(m_parts[0], m_parts[1], m_parts[2]);
    if (!m_listener.Listen(path)) {
        // Said once; the retries every half second stay quiet until it works.
        if (!m_createFailing) {
            LogSystemError(m_listener.LastError(), "CServerPipe::WaitForClient CreateNamedPipe failed");
            LogError("CServerPipe::WaitForClient CreatePipe failed");
            LogError("CServerPipe cannot create the bus socket %s; clients cannot reach the monitor until it can",
                     path.c_str());
        }
        m_createFailing = true;
        return false;
    }
    if (m_createFailing) Log(2, "CServerPipe bus socket %s created", path.c_str());
    m_createFailing = false;
    Log(6, "CServerPipe waits for clients on %s", path.c_str());
    return true;
}

bool CServerPipe::WaitForClient() {
    if (!m_listener.IsListening() && !CreatePipe()) {
        return false;
    }
    CLocalSocket client;
    LocalResult accepted = m_listener.Accept(client, &m_stopEvent);
    if (accepted == LocalResult::Stopped) {
        return false;
    }
    if (accepted != LocalResult::Ok) {
        LogSystemError(m_listener.LastError(), "CServerPipe::ConnectToNewClient ConnectNamedPipe failed");
        LogError("CServerPipe::WaitForClient ConnectToNewClient failed");
        return false;
    }
    // Every connection is a thread: a crowd of idle clients must not exhaust
    // the process. Clients that have just left may still be listed until
    // their threads end, so a full list is given a moment before the one
    // over the limit is closed.
    for (int waited = 0; m_connections->Count() >= kMaxConnections; waited += kRoomPollMs) {
        if (waited >= kRoomWaitMs || m_stopEvent.WaitFor(kRoomPollMs)) {
            LogError("CServerPipe too many clients (%d): one more refused", kMaxConnections);
            return true;
        }
    }
    auto* connection = new CServerPipeConnection(std::move(client));
    if (m_created) {
        m_created(*connection);
    }
    return m_connections->Add(connection);
}
