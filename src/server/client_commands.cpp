/*
 * Dispatches each queued message by its type. Client commands run and are answered on the server
 * thread, closed connections go to the pipe server, internal commands from the monitor's own
 * threads become link restarts or notifications, and the service reload reloads and tells the
 * other clients. State changes are delegated to the CCommandTarget. The alarm-state answer is
 * taken as a finished value and handed to a CAnswerSender, which is started lazily, so that its
 * pages go out off this thread. SetPipeServer must be called before closed connections,
 * disconnects or notifications have any effect, because each of them is skipped while the pipe
 * server is null.
 */
#include "server/client_commands.h"

#include <tinyxml2.h>

#include "base/log.h"
#include "base/time_text.h"
#include "bus/message.h"
#include "bus/message_internal.h"
#include "bus/server_pipe.h"
#include "bus/server_pipe_connection.h"
#include "events/alarm_event_mail.h"
#include "server/answer_sender.h"

namespace {

// This is both the logged reason and the error text returned when a test-mail request cannot be
// parsed or loaded.
constexpr const char* kInvalidTestMail = "Invalid parameters";
// This is the priority passed to Start for the answer thread.
constexpr int kAnswerSenderPriority = 2;

}  // namespace

CClientCommands::CClientCommands(CCommandTarget& target) : m_target(target) {}

CClientCommands::~CClientCommands() = default;

void CClientCommands::Handle(CMessage_Internal& envelope) {
    const CMessage& message = envelope.Message();
    CServerPipeConnection* sender = envelope.Sender();
    const std::optional<MessageType> type = message.GetType();
    const std::optional<uint8_t> command = message.GetCommand();
    // A message whose type cannot be read is dropped without any answer.
    if (!type) return;
    switch (*type) {
    case MessageType::Client:
        if (sender) HandleClientCommand(sender, message);
        break;
    case MessageType::ConnectionClosed:
        // The close comes from the pipe layer itself, so no reply is sent.
        if (sender && m_pipeServer) m_pipeServer->CloseConnection(sender);
        break;
    case MessageType::Internal:
        // Only the monitor's own threads post these (the pipe handler
        // refuses them from clients).
        if (!sender && command) HandleInternalCommand(*command);
        break;
    case MessageType::Service:
        // If the command is absent, the optional compares unequal and the message is ignored.
        if (command == CodeByte(ServiceCommand::Reload)) {
            m_target.ReloadConfig(true);
            // The notice goes to every client except the one that asked.
            Notify(Notification::ServiceReload, sender);
        }
        break;
    default:
        Log(6, "CAlarm_Server: message type %d dropped", static_cast<int>(*type));
        break;
    }
}

void CClientCommands::HandleClientCommand(CServerPipeConnection* sender, const CMessage& message) {
    // A missing command reads as 0, which falls to the default case and gets the unsupported
    // answer unless a command 0 is defined.
    const uint8_t command = message.GetCommand().value_or(0);
    CMessageClient reply(command);
    switch (static_cast<ClientCommand>(command)) {
    // Reloads, disconnect and stop return without sending any reply.
    case ClientCommand::ReloadWithEvents:
        m_target.ReloadConfig(true);
        return;
    case ClientCommand::ReloadWithoutEvents:
        m_target.ReloadConfig(false);
        return;
    case ClientCommand::Disconnect:
        if (m_pipeServer) m_pipeServer->DropConnection(sender);
        return;
    case ClientCommand::Stop:
        Log(2, "CAlarm_Server: stop requested by a client");
        m_target.RequestStop();
        return;
    case ClientCommand::TestMail:
        HandleTestMail(sender, message);
        return;
    case ClientCommand::AlarmStates:
        AnswerAlarmStates(sender);
        return;
    case ClientCommand::LinkState: {
        // The payload is a single byte: 1 when the link runs, otherwise 0.
        const unsigned char running = m_target.LinkRunning() ? 1 : 0;
        reply.SetPayload(&running, 1);
        break;
    }
    case ClientCommand::Version: {
        // The version goes least significant byte first: for example, 0x01020304 is sent as 04 03
        // 02 01.
        const unsigned char version[] = {
            static_cast<unsigned char>(kMonitorVersion), static_cast<unsigned char>(kMonitorVersion >> 8),
            static_cast<unsigned char>(kMonitorVersion >> 16), static_cast<unsigned char>(kMonitorVersion >> 24)};
        reply.SetPayload(version, sizeof version);
        break;
    }
    default:
        // When MakeAnswer yields null, the client gets nothing.
        if (std::unique_ptr<CMessage> answer = MakeAnswer(message, kAnswerUnsupported)) Answer(sender, *answer);
        return;
    }
    Answer(sender, reply);
}

void CClientCommands::HandleTestMail(CServerPipeConnection* sender, const CMessage& message) {
    const std::vector<unsigned char> payload = message.GetPayload();
    tinyxml2::XMLDocument document;
    CAlarmEvent_Mail sink;
    bool sent = false;
    std::string error = kInvalidTestMail;
    // The payload is parsed as XML of the given length, so it needs no terminating zero.
    if (document.Parse(reinterpret_cast<const char*>(payload.data()), payload.size()) != tinyxml2::XML_SUCCESS ||
        !document.RootElement() || !sink.Load(*document.RootElement())) {
        LogError("CAlarm_Server: test mail request refused: %s", kInvalidTestMail);
    } else {
        // Sent on this thread, as every mail of the server; the server lock
        // is not held.
        sent = sink.SendTestMail(m_target.SiteName(), NowTimeText(), error);
    }
    // One byte of result, then the error text when the mail was not sent.
    const std::string answer = std::string(1, sent ? '\1' : '\0') + (sent ? std::string() : error);
    // For example, a send that fails with error "x" answers the two bytes 00 'x', while a
    // successful send answers the single byte 01.
    CMessageClient reply(ClientCommand::TestMail);
    reply.SetPayload(reinterpret_cast<const unsigned char*>(answer.data()), static_cast<uint32_t>(answer.size()));
    Answer(sender, reply);
}

void CClientCommands::HandleInternalCommand(uint8_t command) {
    switch (static_cast<InternalCommand>(command)) {
    case InternalCommand::Reconnect:
        // The restart is only asked of the target; this thread does not wait for it.
        m_target.RequestLinkRestart();
        break;
    case InternalCommand::AlarmStatesWritten:
        Notify(Notification::AlarmsChanged);
        break;
    case InternalCommand::ConfigWritten:
        Notify(Notification::ConfigChanged);
        break;
    default:
        Log(6, "CAlarm_Server: internal command %d dropped", static_cast<int>(command));
        break;
    }
}

void CClientCommands::Answer(CServerPipeConnection* sender, const CMessage& reply) {
    // A failed write is only logged; the command's effect stands.
    if (!sender->SetMessage(reply)) LogError("Send Answer to client FAILED");
}

void CClientCommands::Notify(Notification notification, const CServerPipeConnection* except) {
    // The whole notice is skipped while the pipe server is unset.
    if (m_pipeServer) m_pipeServer->SendToAll(CMessageClient(notification), except);
}

void CClientCommands::AnswerAlarmStates(CServerPipeConnection* sender) {
    // The thread is made at the first request; if Start fails, the pointer is reset so that the
    // next request tries again.
    if (!m_answerSender) {
        m_answerSender = std::make_unique<CAnswerSender>();
        if (m_answerSender->Start(kAnswerSenderPriority) != CThread::kStarted) {
            LogError("CAlarm_Server: cannot start the thread that sends alarm states");
            m_answerSender.reset();
        }
    }
    const uint8_t command = CodeByte(ClientCommand::AlarmStates);
    // Because of short-circuiting, the states are taken only when a sender thread exists. When
    // Queue refuses, the encoded pages are simply discarded.
    if (!m_answerSender ||
        !m_answerSender->Queue(*sender, command, EncodeAlarmStates(m_target.TakeAlarmStates()))) {
        // Too many answers on their way: the client may ask again.
        Log(3, "CAlarm_Server: alarm states request refused, %zu answers are on their way",
            CAnswerSender::kMaxWaiting);
        // The busy answer is built from a fresh client message carrying the alarm-states command.
        if (std::unique_ptr<CMessage> answer = MakeAnswer(CMessageClient(command), kAnswerBusy)) Answer(sender, *answer);
    }
}
