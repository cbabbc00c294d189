#pragma once
// The alarm server's own link to the device server, on a thread of its own
// (the link thread): connect, log in and take the board list, one board
// worker per listed board (or one for a single device), then watch the link
// and the boards' presence; a link that is lost or refused takes the workers
// with it and starts again from the connect.
//
// The waits for the device server happen without the server lock, which is
// taken only to change the board list. The server alarm, the state file and
// the clients belong to the host: the link tells it what it saw, and does
// so without the server lock (a mail sink sends at once), after it has
// stopped the workers it let go of.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/pass_thread.h"
#include "base/settings_map.h"

class CAlarm_Board;
class CBoardHost;
class CTandemNotify;

// What the link needs from the alarm server. Called on the link thread
// without the server lock, and never while the link holds it.
class CLinkHost {
public:
    // The server alarm's raw condition (normal true) with its text; true
    // when its events are due with that text.
    virtual bool SetServerCondition(bool normal, const char* text) = 0;
    // A change of the server alarm whose minimum time has run out while the
    // link stayed as it is; true when its events are due with message.
    virtual bool EvaluateServerAlarm(std::string& message) = 0;
    // Fires the server alarm's sinks with the message.
    virtual void SendServerEvents(const std::string& message) = 0;
    // Tells the clients that the link came up or went down.
    virtual void SendLinkNotice(bool up) = 0;
    // The serials of every board worker, all identified: their presence.
    virtual void BoardsListed(const std::vector<std::string>& serials) = 0;
    // Whether the server is on its way out: a login then makes no workers
    // that would run on.
    virtual bool ServerStopping() const = 0;
    // The end of every pass of the link thread: the host's own upkeep.
    virtual void AfterLinkPass() = 0;

protected:
    ~CLinkHost() = default;
};

class CServerLink {
public:
    // 0 not connected, 1 connected (board list pending), 2 running (board
    // workers made).
    enum class State { NotConnected = 0, Connected = 1, Running = 2 };
    using BoardList = std::vector<std::unique_ptr<CAlarm_Board>>;

    // The board list and the state live with the host, which reads them
    // (the list under serverLock); the link is their only writer. Workers
    // are made with boardHost as their host.
    CServerLink(CLinkHost& host, CBoardHost& boardHost, CMutex& serverLock, BoardList& boards,
                std::atomic<State>& state);
    ~CServerLink();
    CServerLink(const CServerLink&) = delete;
    CServerLink& operator=(const CServerLink&) = delete;

    // Starts the link thread; the workers get the settings.
    void Start(const SettingsMap& settings);
    // Ends the link thread; a connect or login that waits for the device
    // server is cut short. Any thread but the link thread.
    void StopThread();
    // Drops the link and stops every worker (each writes its dirty state
    // file), telling nobody; once the thread has ended.
    void Close() QV_EXCLUDES(m_serverLock);
    // Internal command 11 (a worker lost its board): link and workers are
    // set up again from the connect, on the link thread. Any thread.
    void RequestRestart();
    // The presence of the workers' boards (CLinkHost::BoardsListed); nothing
    // while a worker has not learnt its serial yet (a single device).
    void CheckBoardPresence() QV_EXCLUDES(m_serverLock);

private:
    // What one step leaves to do once the server lock is released.
    struct Outcome {
        std::vector<std::string> serverEvents;  // messages for SendServerEvents
        std::vector<bool> linkNotices;          // up or down
        BoardList stoppedBoards;                // to stop and delete
        std::unique_ptr<CTandemNotify> droppedLink;
        bool checkPresence = false;
    };

    // One pass of the link thread: a restart asked for by a worker, one step
    // of the link, the server alarm. True when the next step is due at once.
    bool Pass();
    void Advance(Outcome& outcome);
    void NotConnected(Outcome& outcome);
    void Connected(Outcome& outcome);
    void Running(Outcome& outcome);
    void CreateBoards(const std::vector<std::string>& lines) QV_REQUIRES(m_serverLock);
    void StartBoard(std::unique_ptr<CAlarm_Board> board) QV_REQUIRES(m_serverLock);
    // The link fell back to 0: boards and link go (outside the lock).
    void Drop(Outcome& outcome) QV_EXCLUDES(m_serverLock);
    void Restart();
    // Closes the link's connection, which ends a connect or login that
    // waits for the device server; any thread.
    void Interrupt();
    // Whether the open connection is still there; reads (and drops) what
    // the device server sent on a link that is not logged in.
    bool Alive();
    void SetServerCondition(bool normal, const char* text, Outcome& outcome);
    // Stops what the step let go of, then fires and tells what it left.
    void Finish(Outcome& outcome);
    static void StopBoards(BoardList& boards);
    static void StopDropped(Outcome& outcome);

    CLinkHost& m_host;
    CBoardHost& m_boardHost;
    CMutex& m_serverLock;
    // Changed only by the link thread (and Close, once that thread has
    // ended), under the server lock.
    BoardList& m_boards QV_GUARDED_BY(m_serverLock);
    std::atomic<State>& m_state;
    SettingsMap m_settings;  // set before the thread starts

    // Link thread only (and Close, once that thread has ended).
    std::unique_ptr<CPassThread> m_thread;
    std::atomic<bool> m_restart{false};
    // Guards m_link's pointer for Interrupt; the link thread reads it
    // without.
    std::mutex m_linkLock;
    std::unique_ptr<CTandemNotify> m_link;
    // The link state the clients were last told.
    std::optional<bool> m_noticeSent;
    // The connection came up on this pass: log in without the loop's wait.
    bool m_skipWait = false;
};
