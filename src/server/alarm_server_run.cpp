// The server thread: start-up, the loop (the queued messages, the state
// file), and the shut-down.

#include <tinyxml2.h>


#include "alarms/alarm_config.h"
#include "base/files.h"
#include "base/log.h"
#include "bus/message.h"
#include "bus/message_internal.h"
#include "bus/server_pipe.h"
#include "bus/server_pipe_connection.h"
#include "mail/smtp.h"
#include "mail/smtp_error.h"
#include "server/alarm_server.h"
#include "server/config_names.h"

namespace {

// The loop waits at most this long for a message before it looks at the
// state file again.
constexpr uint32_t kLoopWaitMs = 1000;
constexpr int kPipeServerPriority = 2;

}  // namespace

uint32_t CAlarm_Server::Run() {
    if (StartUp()) {
        m_deviceLink.Start(m_settings);
        while (!StopRequested()) {
            bool waitError = false;
            if (!WaitForWork(waitError)) {
                if (waitError) {
                    // The thread ends at once; the destructor still shuts down.
                    LogError("Vigilux Server : Wait Error !");
                    return 0;
                }
                break;
            }
            HandleQueuedMessages();
            SaveStateFileIfDirty();
        }
    }
    Shutdown();
    return 0;
}

void CAlarm_Server::HandleQueuedMessages() {
    for (int handled = 0; handled < kMessagesPerPass; ++handled) {
        std::unique_ptr<CMessage_Internal> envelope = TakeQueuedMessage(m_queue, false);
        if (!envelope) return;
        m_commands.Handle(*envelope);
    }
}

bool CAlarm_Server::StartUp() {
    std::string problem;
    if (!ParseVariables(&problem)) {
        LogError("CAlarm_Server: Failed to parse variable file '%s'",
                 JoinPath(SettingOf("DATA"), kVariablesFileName).c_str());
        EndStartUp(StartUpState::Failed, problem);
        return false;
    }
    WarnAboutPlainConfig();
    ConvertCfgFiles(ConvertMode::OlderDirectory);
    if (!ParseEvents(&problem)) {
        LogError("CAlarm_Server: Failed to parse Alarm Event File !!!");
        EndStartUp(StartUpState::Failed, problem);
        return false;
    }
    try {
        CSmtp::InitTls();
        m_tlsInitialised = true;
    } catch (const ECSmtp& error) {
        // A mail over TLS tries again when it is sent.
        LogError("CAlarm_Server: TLS initialisation failed: %s", error.ErrorText().c_str());
    }
    StartMailOutbox();
    StartPipeServer();
    m_linkState = LinkState::NotConnected;
    LoadStateFile();
    LoadServerConfig();
    if (!ConfigDefinesAlarms()) LogError("no alarms are configured: nothing is watched");
    EndStartUp(StartUpState::Running, "");
    return true;
}

void CAlarm_Server::EndStartUp(StartUpState state, const std::string& error) {
    m_startUpError = error;
    if (!m_startUpCondition) {
        m_startUpState = state;
        return;
    }
    CMutexLocker locker(m_startUpCondition->Mutex());
    m_startUpState = state;
    m_startUpCondition->Broadcast();
}

std::string CAlarm_Server::StartUpError() const {
    return m_startUpState == StartUpState::Failed ? m_startUpError : std::string();
}

bool CAlarm_Server::StartPipeServer() {
    m_pipeServer = std::make_unique<CServerPipe>();
    m_pipeServer->SetCreatedHook([this](CServerPipeConnection& connection) {
        connection.SetMessageHandler([this](CServerPipeConnection& sender, const CMessage& message) {
            QueueFromClient(sender, message);
        });
    });
    m_pipeServer->SetDroppedCallback([this](CServerPipeConnection& connection) {
        CMessage closed;
        if (closed.SetType(MessageType::ConnectionClosed)) QueueMessage(m_queue, closed, &connection);
    });
    m_pipeServer->SetStoppingCallback([](CServerPipeConnection& connection) {
        connection.SetMessage(CMessageClient(Notification::ServerStopping));
    });
    m_commands.SetPipeServer(m_pipeServer.get());
    if (m_pipeServer->Start(kPipeServerPriority) != kStarted) {
        LogSystemError(0, "CAlarm_Server: the pipe server did not start");
        return false;
    }
    return true;
}

void CAlarm_Server::QueueFromClient(CServerPipeConnection& connection, const CMessage& message) {
    // Closed connections and internal commands come from the monitor itself
    // (sender tag 0); a client that sends them is not obeyed.
    const std::optional<MessageType> type = message.GetType();
    if (type == MessageType::ConnectionClosed || type == MessageType::Internal) {
        const std::optional<uint8_t> command = message.GetCommand();
        if (command)
            Log(2, "CAlarm_Server: message type %d, command %d, from a pipe client refused", static_cast<int>(*type),
                static_cast<int>(*command));
        else
            Log(2, "CAlarm_Server: message type %d from a pipe client refused", static_cast<int>(*type));
        return;
    }
    QueueMessage(m_queue, message, &connection);
}

bool CAlarm_Server::WaitForWork(bool& waitError) {
    CMutexLocker locker(m_wake.Mutex());
    if (StopRequested()) return false;
    if (m_queue.Count() > 0) return true;
    const int result = m_wake.WaitTimeout(kLoopWaitMs);
    if (result == kWaitSignalled || result == kWaitTimedOut) return !StopRequested();
    waitError = !StopRequested();
    return false;
}

void CAlarm_Server::DrainQueue() {
    while (TakeQueuedMessage(m_queue, false)) {
    }
}

void CAlarm_Server::Shutdown() {
    // The link thread ends first: it may still start workers and tell the
    // clients of the link.
    m_deviceLink.StopThread();
    // Queued envelopes hold references on their connections; the pipe
    // threads may queue more until the pipe server is gone, so the queue is
    // drained before and after, and once more when the workers have posted
    // their last notices.
    DrainQueue();
    m_commands.SetPipeServer(nullptr);
    m_pipeServer.reset();
    DrainQueue();
    m_deviceLink.Close();
    StopMailOutbox();
    if (m_tlsInitialised) {
        CSmtp::ReleaseTls();
        m_tlsInitialised = false;
    }
    SaveStateFileIfDirty();
    {
        CMutexLocker locker(m_lock);
        m_serverAlarm.reset();
        m_config.Clear();
        m_stateFile.Close();
    }
    DrainQueue();
}
