/*
 * Plays the monitor's side of the message bus. Connection threads only queue what arrives: client
 * messages, and a ConnectionClosed message when a connection drops. The single thread in Run takes
 * each queued envelope and answers it through Handle. m_wake is both the queue's listener and what
 * Run waits on, and RequestStop broadcasts it too. Open must run before any message is handled,
 * since the handlers use m_pipe without a check. Teardown keeps an order: the thread stops, then
 * the pipe goes, then the queue is emptied.
 */
#include "stand_in_monitor.h"

#include <tinyxml2.h>

#include <string>

#include "base/log.h"
#include "bus/message.h"
#include "bus/message_internal.h"
#include "bus/server_pipe.h"
#include "bus/server_pipe_connection.h"

namespace {

constexpr int kNormalPriority = 2;
// Longest idle wait before Run checks for a stop again.
constexpr uint32_t kIdleWaitMs = 1000;

CMessageClient Notice(Notification notification) {
    return CMessageClient(notification);
}

}  // namespace

// The listener is in place before anything can queue, because the pipe only starts in Open.
CStandInMonitor::CStandInMonitor(bool linkUp) : CThread(3), m_linkUp(linkUp) {
    m_queue.SetListener(&m_wake);
}

CStandInMonitor::~CStandInMonitor() {
    Stop();
    // Then no connection thread can queue any more, and the queue drains
    // for good, letting go of every connection.
    m_pipe.reset();
    // Each envelope taken without waiting is released at once, unhandled.
    while (TakeQueuedMessage(m_queue, false)) {
    }
}

bool CStandInMonitor::Open() {
    m_pipe = std::make_unique<CServerPipe>();
    // Every new connection gets a handler that only queues, so all handling stays on the monitor
    // thread, and the sender rides in the envelope for the reply.
    m_pipe->SetCreatedHook([this](CServerPipeConnection& connection) {
        connection.SetMessageHandler([this](CServerPipeConnection& sender, const CMessage& message) {
            QueueMessage(m_queue, message, &sender);
        });
    });
    // The drop goes through the same queue as the connection's messages, so the connection is
    // closed on the monitor thread as well.
    m_pipe->SetDroppedCallback([this](CServerPipeConnection& connection) {
        CMessage closed;
        closed.SetType(MessageType::ConnectionClosed);
        QueueMessage(m_queue, closed, &connection);
    });
    m_pipe->SetStoppingCallback([](CServerPipeConnection& connection) {
        connection.SetMessage(Notice(Notification::ServerStopping));
    });
    // The pipe starts first; if it fails, && skips starting the thread and false comes back.
    return m_pipe->Start(kNormalPriority) == kStarted && Start(kNormalPriority) == kStarted;
}

void CStandInMonitor::RequestStop() {
    CThread::RequestStop();
    // Broadcasting under the condition's mutex keeps the wake-up from falling between Run's stop
    // check and its wait.
    CMutexLocker locker(m_wake.Mutex());
    m_wake.Broadcast();
}

int CStandInMonitor::ConnectionCount() {
    // 0 before Open.
    return m_pipe ? m_pipe->ConnectionCount() : 0;
}

uint32_t CStandInMonitor::Run() {
    while (!StopRequested()) {
        {
            CMutexLocker locker(m_wake.Mutex());
            // Checked under the mutex, so a message or stop that came first skips the wait.
            if (m_queue.Count() == 0 && !StopRequested()) {
                m_wake.WaitTimeout(kIdleWaitMs);
            }
        }
        // Taken outside the lock, so handling never holds the mutex; an empty take after a timeout
        // just loops.
        if (std::unique_ptr<CMessage_Internal> envelope = TakeQueuedMessage(m_queue, false)) {
            Handle(*envelope);
        }
    }
    return 0;
}

void CStandInMonitor::Handle(CMessage_Internal& envelope) {
    const CMessage& message = envelope.Message();
    std::optional<MessageType> type = message.GetType();
    std::optional<uint8_t> command = message.GetCommand();
    // Messages without a command byte, and any other type, are ignored; a Service message counts
    // only as the reload command.
    if (type == MessageType::Client && command) {
        HandleClient(envelope.Sender(), message);
    } else if (type == MessageType::ConnectionClosed) {
        m_pipe->CloseConnection(envelope.Sender());
    } else if (type == MessageType::Internal && command) {
        HandleInternal(*command);
    } else if (type == MessageType::Service && command == CodeByte(ServiceCommand::Reload)) {
        ++m_reloads;
        // A service reload is counted like a client reload, and the connections are notified.
        m_pipe->SendToAll(Notice(Notification::ServiceReload), envelope.Sender());
    }
}

void CStandInMonitor::HandleClient(CServerPipeConnection* sender, const CMessage& message) {
    uint8_t command = *message.GetCommand();
    // Cases that break send this echo of the command code with their payload; cases that return
    // send nothing or their own answer.
    CMessageClient reply(command);
    switch (static_cast<ClientCommand>(command)) {
        case ClientCommand::ReloadWithEvents:
        case ClientCommand::ReloadWithoutEvents:
            ++m_reloads;
            // Reloads are only counted and get no reply.
            return;
        case ClientCommand::Disconnect:
            m_pipe->DropConnection(sender);
            return;
        case ClientCommand::Stop:
            RequestStop();
            return;
        case ClientCommand::TestMail: {
            std::vector<unsigned char> payload = message.GetPayload();
            std::string text(payload.begin(), payload.end());
            tinyxml2::XMLDocument document;
            if (document.Parse(text.c_str(), text.size()) == tinyxml2::XML_SUCCESS &&
                document.RootElement() != nullptr) {
                // Payload 1 means sent; a failure is a 0 byte followed by the text, 1 + 18 = 19
                // bytes.
                reply.SetPayload({1});
            } else {
                // Built with std::string(1, '\0'), since a string literal would stop at the NUL.
                std::string answer = std::string(1, '\0') + "Invalid parameters";
                reply.SetPayload(reinterpret_cast<const unsigned char*>(answer.data()),
                                 static_cast<uint32_t>(answer.size()));
            }
            break;
        }
        case ClientCommand::LinkState:
            reply.SetPayload({static_cast<unsigned char>(m_linkUp ? 1 : 0)});
            break;
        case ClientCommand::Version:
            // Lowest byte first: a version 0x01020304 goes out as 04 03 02 01.
            reply.SetPayload({static_cast<unsigned char>(kMonitorVersion), static_cast<unsigned char>(kMonitorVersion >> 8),
                              static_cast<unsigned char>(kMonitorVersion >> 16),
                              static_cast<unsigned char>(kMonitorVersion >> 24)});
            break;
        default: {
            // Unknown commands get MakeAnswer's unsupported answer instead of the echo; when none
            // can be made, nothing is sent.
            std::unique_ptr<CMessage> answer = MakeAnswer(message, kAnswerUnsupported);
            if (answer) {
                Reply(sender, *answer);
            }
            return;
        }
    }
    Reply(sender, reply);
}

void CStandInMonitor::HandleInternal(uint8_t command) {
    // Internal commands other than these three are ignored.
    switch (static_cast<InternalCommand>(command)) {
        case InternalCommand::Reconnect:
            // Down, then up: clients get two notifications, and m_linkUp ends true whatever it was
            // before.
            SendLinkState(false);
            SendLinkState(true);
            break;
        case InternalCommand::AlarmStatesWritten:
            m_pipe->SendToAll(Notice(Notification::AlarmsChanged));
            break;
        case InternalCommand::ConfigWritten:
            m_pipe->SendToAll(Notice(Notification::ConfigChanged));
            break;
    }
}

void CStandInMonitor::Reply(CServerPipeConnection* sender, const CMessage& reply) {
    // A null sender is logged the same way as a failed send.
    if (sender == nullptr || !sender->SetMessage(reply)) {
        LogError("Send Answer to client FAILED");
    }
}

void CStandInMonitor::SendLinkState(bool up) {
    // Stored before sending, so a later LinkState query answers the new state.
    m_linkUp = up;
    CMessageClient notice(Notification::LinkState);
    notice.SetPayload({static_cast<unsigned char>(up ? 1 : 0)});
    m_pipe->SendToAll(notice);
}
