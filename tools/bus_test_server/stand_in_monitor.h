#pragma once
// A stand-in for the monitor's end of the message bus, for tests and
// benchmarks of the bus and its client tool: a CServerPipe wired the way the
// alarm server wires it, and a thread that takes the queued messages and
// handles them by the bus's message table. It has no device link and sends
// no mail: the link state is what the owner sets (internal command 11 drops
// it and brings it back, with notifications 17), and a test mail counts as
// sent when its text parses and has a root element.

#include <atomic>
#include <memory>

#include "base/buffer_queue.h"
#include "base/condition.h"
#include "base/thread.h"

class CMessage;
class CMessage_Internal;
class CServerPipe;
class CServerPipeConnection;

class CStandInMonitor : public CThread {
public:
    explicit CStandInMonitor(bool linkUp);
    // Stops the pipe server (clients get notification 14) and the thread.
    ~CStandInMonitor() override;

    // Starts the pipe server and the handling thread.
    bool Open();
    // Also ends the wait for the next message.
    void RequestStop() override;

    int ConnectionCount();
    int Reloads() const { return m_reloads.load(); }

protected:
    uint32_t Run() override;

private:
    void Handle(CMessage_Internal& envelope);
    void HandleClient(CServerPipeConnection* sender, const CMessage& message);
    void HandleInternal(uint8_t command);
    void Reply(CServerPipeConnection* sender, const CMessage& reply);
    void SendLinkState(bool up);

    CCondition m_wake;
    CBuffer_Queue m_queue{16384, 0};
    std::unique_ptr<CServerPipe> m_pipe;
    std::atomic<bool> m_linkUp;
    std::atomic<int> m_reloads{0};
};
