#pragma once
// The pipe server's list of connections and its reaper thread. The list
// holds one reference on each connection. A connection's thread end wakes
// the reaper (the list's condition is every connection's end condition),
// which removes the connection, calls the dropped callback and releases the
// reference; without a wake it looks again every 5000 ms.
//
// Every connection that leaves the list has its thread stopped first, so a
// message handler never runs for an unlisted connection.

#include <cstdint>
#include <functional>
#include <vector>

#include "base/condition.h"
#include "base/mutex.h"
#include "base/thread.h"

class CServerPipeConnection;

class CServerPipeConnectionList : public CThread {
public:
    using ConnectionCallback = std::function<void(CServerPipeConnection& connection)>;

    CServerPipeConnectionList();
    // Stops the list thread and every connection (Stop).
    ~CServerPipeConnectionList() override;

    // Called under the list lock: dropped for each connection that the
    // reaper or Remove (when asked) takes out; stopping for each connection
    // when the list is asked to stop.
    void SetDroppedCallback(ConnectionCallback dropped);
    void SetStoppingCallback(ConnectionCallback stopping);

    // Takes over the caller's reference of a connection that has not been
    // started: makes the list's condition its end condition, starts its
    // thread and lists it. False (reference released) when it cannot start.
    bool Add(CServerPipeConnection* connection);
    // Removes the connection when listed: dropped callback (when asked),
    // thread stopped, the list's reference released. False when not listed.
    bool Remove(CServerPipeConnection* connection, bool callDropped);
    int Count();
    // Every listed connection except one (may be null), each with a
    // reference added that the caller releases.
    std::vector<CServerPipeConnection*> Referenced(const CServerPipeConnection* except);

    // Stopping callback and stop request for every connection, then the
    // list's own stop flag; the reaper ends. Later calls do nothing.
    void RequestStop() override;
    // Every connection stopped, waited for and released; the list emptied;
    // then the list thread itself stopped.
    void Stop() override;

protected:
    uint32_t Run() override;

private:
    bool AnyEnded();
    void ReapEnded();

    CMutex m_lock;  // guards the connections and the callbacks
    std::vector<CServerPipeConnection*> m_connections;
    ConnectionCallback m_dropped;
    ConnectionCallback m_stopping;
    CCondition m_wake;
};
