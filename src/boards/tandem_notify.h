#pragma once
// The notification thread of one Tandem link. It owns the connection, reads
// every line the device server sends on it once the connection is logged in,
// hands pushed lines ("!") to a callback and hands answers to the thread that
// waits in RequestAndWait. The owner connects and logs in through Client()
// and starts the thread after its first login; the thread then keeps running
// across reconnections, idling while the connection is not logged in.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/condition.h"
#include "base/thread.h"
#include "boards/tandem_client.h"

class CLinkPoller;

class CTandemNotify : public CThread {
public:
    // Called on the notification thread with the pushed lines, in the order
    // they came. The lines that came together (the receive buffer held them
    // whole) come in one call, before any answer that followed them, so the
    // receiver pays its fixed costs once per run of lines. The lines are
    // views into the receive buffer, valid during the call only: a flood is
    // delivered without a copy of each line. It must not send commands on
    // this link (this thread is the one that reads their answers).
    using Callback = std::function<void(std::span<const std::string_view> lines)>;

    // The answer a command gets when the link is stopped while it waits.
    static constexpr const char* kNoAnswer = "*$!/";
    static constexpr int kAnswerTimeoutMs = 1000;

    explicit CTandemNotify(Callback callback = nullptr);
    // Stops the thread and closes the connection.
    ~CTandemNotify() override;

    CTandemClient& Client() { return m_client; }

    // Sends one command and waits for its final answer line; the "+" lines
    // before it go to answerLines. False when not logged in, when the write
    // fails, or after kAnswerTimeoutMs without an answer. A stop wakes the
    // wait: true with the answer kNoAnswer. Commands from any number of
    // threads go one at a time.
    bool RequestAndWait(const std::string& command, std::string* answer, std::vector<std::string>* answerLines);

    // Wakes a waiting command and the thread, and closes the connection.
    void RequestStop() override;
    // RequestStop and Wait, when the thread runs; RequestStop and the end
    // of the poller's reading, when a poller reads the link.
    void StopIfRunning();

    // Instead of a thread of its own, the link poller reads the connection,
    // which must be logged in; again after every login. False when it
    // cannot (the connection is gone, or the link is stopping).
    bool ServeBy(CLinkPoller& poller);
    // For the link poller: the connection it reads is a new one.
    void StartReading();
    // For the link poller: reads what the connection holds now and hands
    // its lines on as the thread does. False once that connection is gone
    // (it is closed then, and a waiting command times out).
    bool ReadAvailable(CTelnetClient::CWatch& watch);

protected:
    uint32_t Run() override;

private:
    // The lines read since the last delivery. The pushed ones stay views
    // into the receive buffer until they are delivered, which is before the
    // next read that may move the buffer; the list keeps its capacity, so
    // that reading costs no allocation.
    struct Received {
        std::vector<std::string_view> pushed;
        std::vector<std::string> pending;  // "+" lines of the answer coming in
    };
    void Take(const std::string_view& line, uint64_t connection, Received& received);
    void DeliverPushed(Received& received);
    void HandOver(std::string_view line, uint64_t connection, std::vector<std::string>& pending);
    void Idle();

    const Callback m_callback;
    CTandemClient m_client;
    std::mutex m_commandLock;
    // The answer hand-off; the fields below are guarded by its mutex.
    CCondition m_answerReady;
    std::string m_answer = kNoAnswer;
    std::vector<std::string> m_answerLines;
    bool m_answered = false;
    // Answers still owed to commands that timed out on this connection. They
    // come in order, so each is dropped rather than taken for the answer of
    // a later command.
    uint64_t m_lateConnection = 0;
    int m_lateAnswers = 0;
    // Wakes the idle sleep while the connection is not logged in.
    CCondition m_wake;
    // The poller that reads the link, if one does, and what it read.
    std::atomic<CLinkPoller*> m_poller{nullptr};
    Received m_polled;
};
