// The link to the device server. The server alarm reports a device server
// that cannot be reached or logged into. Every step runs on the link thread;
// what must not happen under the server lock is left in the Outcome.

#include "server/server_link.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "boards/alarm_board.h"
#include "boards/tandem_notify.h"
#include "events/expand_template.h"

namespace {

// The device server's built-in local account.
constexpr const char* kLocalUser = "_local_user_";
constexpr const char* kLocalPassword = "pT4kWv9mQa2LrX7c";

// The link is advanced at least once a second.
constexpr uint32_t kPassMs = 1000;
constexpr int kLinkPriority = 2;
// The link thread sends mail and logs in: the system's default stack.
constexpr int kStackSizeClass = 0;
constexpr int kBoardPriority = 2;
// How long a look at a link that is not logged in waits for what the device
// server may have sent (its end, mostly).
constexpr int kLinkProbeMs = 1;

// The login's refusals that mean "wait": the device server is still busy
// with its boards.
bool TargetBusy(const std::vector<std::string>& lines) {
    if (lines.size() != 1 || !StartsWith(lines[0], "*")) return false;
    return lines[0].find(": target is loading") != std::string::npos ||
           lines[0].find(": target is upgrading") != std::string::npos;
}

}  // namespace

CServerLink::CServerLink(CLinkHost& host, CBoardHost& boardHost, CMutex& serverLock, BoardList& boards,
                         std::atomic<State>& state)
    : m_host(host), m_boardHost(boardHost), m_serverLock(serverLock), m_boards(boards), m_state(state) {}

CServerLink::~CServerLink() {
    StopThread();
    Close();
}

void CServerLink::Start(const SettingsMap& settings) {
    m_settings = settings;
    // Connects and logins wait for the device server (seconds, when it
    // misbehaves): they run here, off the thread that answers the clients.
    m_thread = std::make_unique<CPassThread>(kStackSizeClass, kPassMs, [this] { return Pass(); });
    if (m_thread->Start(kLinkPriority) != CThread::kStarted) {
        LogSystemError(0, "CAlarm_Server: the device link thread did not start");
        return;
    }
    // The first connect at once, not a pass period after the start: every
    // board waits for it.
    m_thread->Wake();
}

void CServerLink::StopThread() {
    if (!m_thread) return;
    m_thread->RequestStop();
    Interrupt();
    m_thread->Stop();
    m_thread.reset();
}

void CServerLink::Close() {
    Outcome outcome;
    Drop(outcome);
    StopBoards(outcome.stoppedBoards);
    StopDropped(outcome);
}

void CServerLink::RequestRestart() {
    m_restart = true;
    if (m_thread) m_thread->Wake();
}

bool CServerLink::Pass() {
    if (m_restart.exchange(false)) Restart();
    Outcome outcome;
    Advance(outcome);
    std::string message;
    if (m_host.EvaluateServerAlarm(message)) outcome.serverEvents.push_back(message);
    Finish(outcome);
    m_host.AfterLinkPass();
    return std::exchange(m_skipWait, false) && !m_thread->StopRequested();
}

void CServerLink::Advance(Outcome& outcome) {
    switch (m_state.load()) {
    case State::NotConnected: NotConnected(outcome); break;
    case State::Connected: Connected(outcome); break;
    case State::Running: Running(outcome); break;
    }
}

void CServerLink::NotConnected(Outcome& outcome) {
    if (!m_link) {
        std::lock_guard<std::mutex> locker(m_linkLock);
        m_link = std::make_unique<CTandemNotify>();
    }
    if (m_link->Client().Connect() == CTandemClient::kConnected) {
        // A connection alone is not a working device server: one that
        // accepts and never lets the monitor log in would otherwise clear
        // the server alarm on every attempt, before its minimum time could
        // run out. Only the login ends the alarm.
        outcome.linkNotices.push_back(true);
        m_state = State::Connected;
        m_skipWait = true;
    } else {
        SetServerCondition(false, "Failed to connect to QUORIX Server", outcome);
        outcome.linkNotices.push_back(false);
    }
}

void CServerLink::Connected(Outcome& outcome) {
    std::vector<std::string> lines;
    int result = m_link ? m_link->Client().LoginCollect(kLocalUser, kLocalPassword, lines) : -1;
    const bool answered = result == CTandemClient::kBoardList || result == CTandemClient::kLoggedIn;
    // A list cut short by the device server's end is no list.
    if (answered && !Alive()) {
        LogError("CAlarm_Server: QUORIX Server closed the connection during the login");
        result = -1;
    }
    if (result == CTandemClient::kBoardList) {
        if (!m_link->IsRunning()) m_link->Start(kLinkPriority);
        SetMultiBoard(true);
        CMutexLocker locker(m_serverLock);
        CreateBoards(lines);
    } else if (result == CTandemClient::kLoggedIn) {
        if (!m_link->IsRunning()) m_link->Start(kLinkPriority);
        SetMultiBoard(false);
        CMutexLocker locker(m_serverLock);
        StartBoard(std::make_unique<CAlarm_Board>(m_boardHost, m_settings));
    } else if (TargetBusy(lines)) {
        Log(5, "CAlarm_Server: QUORIX Server is busy (%s), waiting", lines[0].c_str());
        return;
    } else {
        Drop(outcome);
        SetServerCondition(false, "Failed to login to QUORIX Server", outcome);
        outcome.linkNotices.push_back(false);
        return;
    }
    if (m_host.ServerStopping()) return;
    SetServerCondition(true, "Successfully Logged in to QUORIX Server", outcome);
    outcome.linkNotices.push_back(true);
    m_state = State::Running;
}

void CServerLink::Running(Outcome& outcome) {
    // With a board list the link is not logged in and its notification
    // thread does not read it: the server looks at it itself.
    const bool lost = !m_link || !m_link->Client().IsConnected() ||
                      (!m_link->Client().IsLoggedIn() && !Alive());
    if (!lost) {
        outcome.checkPresence = true;
        return;
    }
    Log(2, "CAlarm_Server: connection to QUORIX Server lost");
    Drop(outcome);
    SetServerCondition(false, "Failed to login to QUORIX Server", outcome);
    outcome.linkNotices.push_back(false);
}

void CServerLink::CreateBoards(const std::vector<std::string>& lines) {
    if (lines.empty()) Log(2, "CAlarm_Server: QUORIX Server lists no boards");
    std::vector<std::string> serials;
    for (const std::string& line : lines) {
        auto board = std::make_unique<CAlarm_Board>(m_boardHost, m_settings, line);
        const std::string serial = board->Serial();
        // A board's serial names its state directory and its configuration:
        // two workers must never share them.
        if (serial.empty() || !CAlarm_Board::SerialIsUsable(serial)) {
            LogError("CAlarm_Server: board line '%s' names no usable board, ignored", line.c_str());
            continue;
        }
        if (std::find(serials.begin(), serials.end(), serial) != serials.end()) {
            LogError("CAlarm_Server: board SN%s listed twice, line '%s' ignored", serial.c_str(), line.c_str());
            continue;
        }
        serials.push_back(serial);
        StartBoard(std::move(board));
    }
}

void CServerLink::StartBoard(std::unique_ptr<CAlarm_Board> board) {
    if (board->Start(kBoardPriority) != CThread::kStarted) {
        LogSystemError(0, "CAlarm_Server: board SN%s worker did not start", board->Serial().c_str());
        return;
    }
    m_boards.push_back(std::move(board));
}

void CServerLink::Drop(Outcome& outcome) {
    {
        CMutexLocker locker(m_serverLock);
        for (auto& board : m_boards) outcome.stoppedBoards.push_back(std::move(board));
        m_boards.clear();
    }
    std::lock_guard<std::mutex> locker(m_linkLock);
    outcome.droppedLink = std::move(m_link);
    m_state = State::NotConnected;
}

void CServerLink::Restart() {
    Outcome outcome;
    Drop(outcome);
    Finish(outcome);
}

void CServerLink::Interrupt() {
    std::lock_guard<std::mutex> locker(m_linkLock);
    if (m_link) m_link->Client().Close();
}

bool CServerLink::Alive() {
    CTandemClient& client = m_link->Client();
    const uint64_t connection = client.ConnectionId();
    if (connection == 0 || !client.SetReceiveTimeout(kLinkProbeMs, connection)) return false;
    std::string line;
    for (;;) {
        const int result = client.ReadLine(line, true);
        if (result == CTelnetClient::kTimedOut) return true;
        if (result != CTelnetClient::kLineRead) break;
        Log(8, "CAlarm_Server: QUORIX Server says '%s'", line.c_str());
    }
    client.CloseConnection(connection);
    return false;
}

void CServerLink::SetServerCondition(bool normal, const char* text, Outcome& outcome) {
    if (m_host.SetServerCondition(normal, text)) outcome.serverEvents.push_back(text);
}

void CServerLink::Finish(Outcome& outcome) {
    StopBoards(outcome.stoppedBoards);
    StopDropped(outcome);
    for (const std::string& message : outcome.serverEvents) m_host.SendServerEvents(message);
    for (bool up : outcome.linkNotices) {
        // Clients hear when the link comes up or goes down, not of every
        // attempt: while the device server is away every message would
        // otherwise send each client a notice, and a client that is not
        // reading just then would be dropped for a full pipe.
        if (m_noticeSent == up) continue;
        m_noticeSent = up;
        m_host.SendLinkNotice(up);
    }
    if (outcome.checkPresence) CheckBoardPresence();
}

void CServerLink::StopBoards(BoardList& boards) {
    for (auto& board : boards) board->RequestStop();
    for (auto& board : boards) {
        board->Stop();
        // Whatever changed after the worker's last pass is kept too.
        board->SaveStateFileIfDirty();
        board.reset();
    }
    boards.clear();
}

void CServerLink::StopDropped(Outcome& outcome) {
    if (outcome.droppedLink) outcome.droppedLink->StopIfRunning();
    outcome.droppedLink.reset();
}

void CServerLink::CheckBoardPresence() {
    std::vector<std::string> serials;
    {
        CMutexLocker locker(m_serverLock);
        for (const auto& board : m_boards) serials.push_back(board->Serial());
    }
    // A board not yet identified would count as missing.
    if (std::find(serials.begin(), serials.end(), std::string()) != serials.end()) return;
    m_host.BoardsListed(serials);
}
