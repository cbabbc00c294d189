#pragma once
// The monitor's end of the message bus: a thread that accepts clients on the
// endpoint named by three parts ("quorix", "quorixvigilux", "socket"; see
// LocalSocketPath) and gives each a CServerPipeConnection, kept in a
// CServerPipeConnectionList whose reaper lets go of clients that have left.
//
// How the alarm server plugs in (all callbacks set before Start):
//  - created hook, on the server thread, once for each new connection before
//    its thread starts: install the connection's message handler there; the
//    handler runs on the connection's thread and should only queue
//    (QueueMessage with the connection as sender, message_internal.h);
//  - dropped callback, under the list lock, for each connection that leaves
//    because its client went away (reaper) or asked for it (DropConnection):
//    queue a type-12 message for it;
//  - stopping callback, under the list lock, for each connection when the
//    server stops, before the connection is asked to stop: send it
//    notification 14.
// The alarm server thread sends with SendToAll or with SetMessage on the
// sender of a queued message, and handles type 12 with CloseConnection.
// Deleting the server stops everything and releases the list's references;
// drain the queue after that, when no connection thread can add to it.

#include <functional>
#include <memory>
#include <string>

#include "base/thread.h"
#include "bus/server_pipe_connection_list.h"
#include "platform/local_socket.h"

class CMessage;
class CServerPipeConnection;

class CServerPipe : public CThread {
public:
    using ConnectionCallback = CServerPipeConnectionList::ConnectionCallback;

    // Clients served at once; one more is refused with a log line and closed.
    static constexpr int kMaxConnections = 64;

    // The endpoint's name parts; an empty part makes Run fail.
    CServerPipe(std::string part1 = "quorix", std::string part2 = "quorixvigilux", std::string part3 = "socket");
    ~CServerPipe() override;

    void SetCreatedHook(ConnectionCallback created);
    void SetDroppedCallback(ConnectionCallback dropped);
    void SetStoppingCallback(ConnectionCallback stopping);

    // Sets the stop flag and the stop event, then stops the list (stopping
    // callback and stop request for every connection).
    void RequestStop() override;

    int ConnectionCount();
    // Sends the message to every listed connection except one (may be null);
    // the number of clients it reached. Safe against clients leaving meanwhile.
    int SendToAll(const CMessage& message, const CServerPipeConnection* except = nullptr);
    // Type-12 handling: a connection still listed is taken out, stopped and
    // its list reference released; otherwise nothing.
    void CloseConnection(CServerPipeConnection* connection);
    // Client command 14: a listed connection gets the dropped callback, is
    // taken out, stopped and its list reference released.
    void DropConnection(CServerPipeConnection* connection);

protected:
    uint32_t Run() override;

private:
    bool WaitForClient();
    bool CreatePipe();

    std::string m_parts[3];
    ConnectionCallback m_created;
    CStopEvent m_stopEvent;
    CLocalListener m_listener;
    std::unique_ptr<CServerPipeConnectionList> m_connections;
    bool m_createFailing = false;  // server thread only
};
