// The alarm server's own link to the device server: connect, log in and take
// the board list, one board worker per board, then watch the link and the
// boards' presence. The server alarm reports a device server that cannot be
// reached or logged into. Every step runs on the link thread; the waits for
// the device server happen without the server lock, which is taken only to
// change the board list and the server alarm. What must not happen under it
// is left in the Outcome.

#include <algorithm>

#include "alarms/alarm_config.h"
#include "base/log.h"
#include "base/text.h"
#include "base/time_text.h"
#include "boards/alarm_board.h"
#include "boards/tandem_notify.h"
#include "events/expand_template.h"
#include "server/alarm_server.h"

namespace {

// The device server's built-in local account.
constexpr const char* kLocalUser = "_local_user_";
constexpr const char* kLocalPassword = "pT4kWv9mQa2LrX7c";

constexpr int kLinkPriority = 2;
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

void CAlarm_Server::AdvanceLink(Outcome& outcome) {
    switch (m_linkState.load()) {
    case LinkState::NotConnected: LinkNotConnected(outcome); break;
    case LinkState::Connected: LinkConnected(outcome); break;
    case LinkState::Running: LinkRunning(outcome); break;
    }
}

void CAlarm_Server::LinkNotConnected(Outcome& outcome) {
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
        m_linkState = LinkState::Connected;
        m_skipWait = true;
    } else {
        SetServerCondition(false, "Failed to connect to QUORIX Server", outcome);
        outcome.linkNotices.push_back(false);
    }
}

void CAlarm_Server::LinkConnected(Outcome& outcome) {
    std::vector<std::string> lines;
    int result = m_link ? m_link->Client().LoginCollect(kLocalUser, kLocalPassword, lines) : -1;
    const bool answered = result == CTandemClient::kBoardList || result == CTandemClient::kLoggedIn;
    // A list cut short by the device server's end is no list.
    if (answered && !LinkAlive()) {
        LogError("CAlarm_Server: QUORIX Server closed the connection during the login");
        result = -1;
    }
    if (result == CTandemClient::kBoardList) {
        if (!m_link->IsRunning()) m_link->Start(kLinkPriority);
        SetMultiBoard(true);
        CMutexLocker locker(m_lock);
        CreateBoards(lines);
    } else if (result == CTandemClient::kLoggedIn) {
        if (!m_link->IsRunning()) m_link->Start(kLinkPriority);
        SetMultiBoard(false);
        CMutexLocker locker(m_lock);
        StartBoard(std::make_unique<CAlarm_Board>(*this, m_settings));
    } else if (TargetBusy(lines)) {
        Log(5, "CAlarm_Server: QUORIX Server is busy (%s), waiting", lines[0].c_str());
        return;
    } else {
        DropLink(outcome);
        SetServerCondition(false, "Failed to login to QUORIX Server", outcome);
        outcome.linkNotices.push_back(false);
        return;
    }
    if (StopRequested()) return;
    SetServerCondition(true, "Successfully Logged in to QUORIX Server", outcome);
    outcome.linkNotices.push_back(true);
    m_linkState = LinkState::Running;
}

void CAlarm_Server::LinkRunning(Outcome& outcome) {
    // With a board list the link is not logged in and its notification
    // thread does not read it: the server looks at it itself.
    const bool lost = !m_link || !m_link->Client().IsConnected() ||
                      (!m_link->Client().IsLoggedIn() && !LinkAlive());
    if (!lost) {
        outcome.checkPresence = true;
        return;
    }
    Log(2, "CAlarm_Server: connection to QUORIX Server lost");
    DropLink(outcome);
    SetServerCondition(false, "Failed to login to QUORIX Server", outcome);
    outcome.linkNotices.push_back(false);
}

void CAlarm_Server::CreateBoards(const std::vector<std::string>& lines) {
    if (lines.empty()) Log(2, "CAlarm_Server: QUORIX Server lists no boards");
    std::vector<std::string> serials;
    for (const std::string& line : lines) {
        auto board = std::make_unique<CAlarm_Board>(*this, m_settings, line);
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

void CAlarm_Server::StartBoard(std::unique_ptr<CAlarm_Board> board) {
    if (board->Start(kBoardPriority) != kStarted) {
        LogSystemError(0, "CAlarm_Server: board SN%s worker did not start", board->Serial().c_str());
        return;
    }
    m_boards.push_back(std::move(board));
}

void CAlarm_Server::DropLink(Outcome& outcome) {
    {
        CMutexLocker locker(m_lock);
        for (auto& board : m_boards) outcome.stoppedBoards.push_back(std::move(board));
        m_boards.clear();
    }
    std::lock_guard<std::mutex> locker(m_linkLock);
    outcome.droppedLink = std::move(m_link);
    m_linkState = LinkState::NotConnected;
}

void CAlarm_Server::RestartLink() {
    Outcome outcome;
    DropLink(outcome);
    Finish(outcome);
}

void CAlarm_Server::InterruptLink() {
    std::lock_guard<std::mutex> locker(m_linkLock);
    if (m_link) m_link->Client().Close();
}

bool CAlarm_Server::LinkAlive() {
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

void CAlarm_Server::SetServerCondition(bool normal, const char* text, Outcome& outcome) {
    CMutexLocker locker(m_lock);
    if (!m_serverAlarm || !m_serverAlarm->enable) return;
    m_serverAlarmText = text;
    if (m_serverAlarm->SetCondition(static_cast<int64_t>(TickMilliseconds()), normal, "", NowTimeText()))
        outcome.serverEvents.push_back(text);
}

void CAlarm_Server::EvaluateServerAlarm(Outcome& outcome) {
    // A change whose minimum time runs out while the link stays as it is
    // is reported on a later pass, with the text of that change.
    CMutexLocker locker(m_lock);
    if (!m_serverAlarm || !m_serverAlarm->enable) return;
    if (m_serverAlarm->Evaluate(static_cast<int64_t>(TickMilliseconds()), NowTimeText()))
        outcome.serverEvents.push_back(m_serverAlarmText);
}
