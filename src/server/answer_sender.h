#pragma once
// Sends long answers (the pages of the alarm states) to pipe clients on a
// thread of its own, so that a client that reads slowly holds up only its
// own answer, never the server thread and the other clients.
//
// Each queued answer holds a reference on its connection until its last page
// is written or a write fails (the rest of that answer is dropped). Other
// messages to the same client may come between its pages.

#include <deque>
#include <vector>

#include "base/condition.h"
#include "base/thread.h"

class CServerPipeConnection;

class CAnswerSender : public CThread {
public:
    using Pages = std::vector<std::vector<unsigned char>>;  // payloads

    CAnswerSender();
    // Stops the thread; answers not yet sent are dropped.
    ~CAnswerSender() override;

    // Queues the pages, each to go as a type-11 message with the command.
    // False, taking nothing, when kMaxWaiting answers wait already.
    bool Queue(CServerPipeConnection& connection, uint8_t command, Pages pages);
    void RequestStop() override;

    static constexpr size_t kMaxWaiting = 16;

protected:
    uint32_t Run() override;

private:
    struct Answer {
        CServerPipeConnection* connection;
        uint8_t command;
        Pages pages;
    };
    void Send(Answer& answer);
    void DropAll();

    CCondition m_wake;
    std::deque<Answer> m_waiting;  // guarded by m_wake's mutex
};
