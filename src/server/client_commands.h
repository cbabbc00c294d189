#pragma once
// The alarm server's message table: the pipe clients' commands with their
// answers, the pipe layer's closed connections, the internal commands of the
// monitor's own threads, and the service command of command-line runs.
//
// Runs on the server thread, one queued message at a time, and waits for
// nobody: what a command changes it asks of its target (the alarm server),
// and long answers (the alarm states, in pages) go out on a thread of their
// own (CAnswerSender), so a client that reads slowly holds up only itself.

#include <memory>
#include <string>

#include "bus/alarm_states.h"
#include "bus/message_codes.h"

class CAnswerSender;
class CMessage;
class CMessage_Internal;
class CServerPipe;
class CServerPipeConnection;

// What the commands act on.
class CCommandTarget {
public:
    // Commands 11 and 12, and the service's reload.
    virtual void ReloadConfig(bool withEvents) = 0;
    // Command 15: the program stops.
    virtual void RequestStop() = 0;
    // Internal command 11 (a worker lost its board): the device link and
    // the board workers are set up again.
    virtual void RequestLinkRestart() = 0;
    // Command 17: logged in, the board workers made.
    virtual bool LinkRunning() const = 0;
    // Command 19: the state of every alarm now.
    virtual AlarmStates TakeAlarmStates() = 0;
    // The site name of the test mail.
    virtual std::string SiteName() = 0;

protected:
    ~CCommandTarget() = default;
};

class CClientCommands {
public:
    explicit CClientCommands(CCommandTarget& target);
    // Stops the answer thread; answers not yet sent are dropped.
    ~CClientCommands();
    CClientCommands(const CClientCommands&) = delete;
    CClientCommands& operator=(const CClientCommands&) = delete;

    // The pipe server that answers and notices go through (not owned); null
    // before it starts and once it is gone.
    void SetPipeServer(CServerPipe* pipeServer) { m_pipeServer = pipeServer; }
    // One queued message: its command done, its answer sent.
    void Handle(CMessage_Internal& envelope);
    // Sends the notification to every connected client but except.
    void Notify(Notification notification, const CServerPipeConnection* except = nullptr);

private:
    void HandleClientCommand(CServerPipeConnection* sender, const CMessage& message);
    void HandleInternalCommand(uint8_t command);
    void HandleTestMail(CServerPipeConnection* sender, const CMessage& message);
    void AnswerAlarmStates(CServerPipeConnection* sender);
    void Answer(CServerPipeConnection* sender, const CMessage& reply);

    CCommandTarget& m_target;
    CServerPipe* m_pipeServer = nullptr;
    // Made at the first alarm-state request.
    std::unique_ptr<CAnswerSender> m_answerSender;
};
