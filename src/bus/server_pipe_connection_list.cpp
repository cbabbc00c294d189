/*
 * Holds the server's connections and runs a reaper thread over them. Add starts a connection whose
 * end condition is m_wake. When a connection's thread ends, Run wakes and ReapEnded unlists the
 * connection under m_lock. The references are released after the lock is left. Remove, RequestStop
 * and Stop act from other threads under the same m_lock. Stop swaps the vector out, so the reaper
 * and Stop never release the same reference.
 */
#include "bus/server_pipe_connection_list.h"

#include <algorithm>

#include "bus/server_pipe_connection.h"

namespace {

// This is only the fallback period; a thread end wakes the reaper at once.
constexpr uint32_t kReapPeriodMs = 5000;
constexpr int kNormalPriority = 2;

}  // namespace

CServerPipeConnectionList::CServerPipeConnectionList() : CThread(3) {}

CServerPipeConnectionList::~CServerPipeConnectionList() {
    Stop();
}

void CServerPipeConnectionList::SetDroppedCallback(ConnectionCallback dropped) {
    CMutexLocker locker(m_lock);
    m_dropped = std::move(dropped);
}

void CServerPipeConnectionList::SetStoppingCallback(ConnectionCallback stopping) {
    CMutexLocker locker(m_lock);
    m_stopping = std::move(stopping);
}

bool CServerPipeConnectionList::Add(CServerPipeConnection* connection) {
    // Set before Start, so even a thread that ends at once signals m_wake.
    connection->SetEndCondition(&m_wake);
    {
        // Started under the lock, so the reaper never sees a listed
        // connection whose thread has not started yet.
        CMutexLocker locker(m_lock);
        // If Start fails, the connection is never listed, and the caller's only reference is
        // released below, which deletes it.
        if (connection->Start(kNormalPriority) == CThread::kStarted) {
            m_connections.push_back(connection);
            return true;
        }
    }
    connection->ReleaseRef();
    return false;
}

bool CServerPipeConnectionList::Remove(CServerPipeConnection* connection, bool callDropped) {
    {
        CMutexLocker locker(m_lock);
        // The connection is found by pointer only. One that was already reaped or removed is not
        // found, so a later CloseConnection for the same sender does nothing.
        auto found = std::find(m_connections.begin(), m_connections.end(), connection);
        if (found == m_connections.end()) {
            return false;
        }
        if (callDropped && m_dropped) {
            m_dropped(*connection);
        }
        m_connections.erase(found);
    }
    // Joined outside the lock, so Count, Referenced and the reaper are not held up while this
    // thread is waited for.
    connection->Stop();
    connection->ReleaseRef();
    return true;
}

int CServerPipeConnectionList::Count() {
    CMutexLocker locker(m_lock);
    return static_cast<int>(m_connections.size());
}

std::vector<CServerPipeConnection*> CServerPipeConnectionList::Referenced(const CServerPipeConnection* except) {
    CMutexLocker locker(m_lock);
    std::vector<CServerPipeConnection*> result;
    // Each added reference keeps its connection alive after the lock is released, even if the
    // reaper releases the list's reference in the meantime.
    result.reserve(m_connections.size());
    for (CServerPipeConnection* connection : m_connections) {
        if (connection != except) {
            connection->AddRef();
            result.push_back(connection);
        }
    }
    return result;
}

void CServerPipeConnectionList::RequestStop() {
    {
        CMutexLocker locker(m_lock);
        // Once is enough: a second request must not tell the clients again.
        if (StopRequested()) {
            return;
        }
        CThread::RequestStop();
        // Under m_lock, so no connection can be added or reaped between its stopping callback and
        // its stop request.
        for (CServerPipeConnection* connection : m_connections) {
            if (m_stopping) {
                m_stopping(*connection);
            }
            connection->RequestStop();
        }
    }
    // Broadcast under the condition's mutex, so a reaper that is between its StopRequested test
    // and its wait cannot miss it.
    CMutexLocker locker(m_wake.Mutex());
    m_wake.Broadcast();
}

void CServerPipeConnectionList::Stop() {
    std::vector<CServerPipeConnection*> connections;
    {
        CMutexLocker locker(m_lock);
        // After the swap the reaper and Remove see an empty list, so each reference is released
        // here only.
        connections.swap(m_connections);
    }
    for (CServerPipeConnection* connection : connections) {
        connection->Stop();
        connection->ReleaseRef();
    }
    CThread::Stop();
}

uint32_t CServerPipeConnectionList::Run() {
    for (;;) {
        {
            // Tested under the condition's mutex, which a connection's thread
            // end also takes: no end can slip in between test and wait.
            CMutexLocker locker(m_wake.Mutex());
            if (!StopRequested() && !AnyEnded()) {
                m_wake.WaitTimeout(kReapPeriodMs);
            }
        }
        // A stop ends the reaper without reaping; Stop releases whatever is still listed.
        if (StopRequested()) {
            return 0;
        }
        ReapEnded();
    }
}

bool CServerPipeConnectionList::AnyEnded() {
    CMutexLocker locker(m_lock);
    return std::any_of(m_connections.begin(), m_connections.end(),
                       [](CServerPipeConnection* connection) { return !connection->IsRunning(); });
}

void CServerPipeConnectionList::ReapEnded() {
    std::vector<CServerPipeConnection*> ended;
    {
        CMutexLocker locker(m_lock);
        // Walks backwards, so erasing index i leaves the indices still to be visited unchanged.
        for (size_t i = m_connections.size(); i-- > 0;) {
            CServerPipeConnection* connection = m_connections[i];
            if (connection->IsRunning()) {
                continue;
            }
            if (m_dropped) {
                m_dropped(*connection);
            }
            m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(i));
            ended.push_back(connection);
        }
    }
    // Released outside the lock: the last release joins the ended thread.
    for (CServerPipeConnection* connection : ended) {
        connection->ReleaseRef();
    }
}
