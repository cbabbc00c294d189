#include "boards/tandem_notify.h"

#include <chrono>
#include <utility>

#include "base/log.h"
#include "base/mutex.h"
#include "boards/link_poller.h"

namespace {

// The notification thread runs with the system's default stack.
constexpr int kStackSizeClass = 0;
// How often an idle thread looks whether its connection is logged in again.
constexpr uint32_t kIdleMs = 100;

}  // namespace

CTandemNotify::CTandemNotify(Callback callback) : CThread(kStackSizeClass), m_callback(std::move(callback)) {}

CTandemNotify::~CTandemNotify() {
    StopIfRunning();
    m_client.Close();
}

bool CTandemNotify::RequestAndWait(const std::string& command, std::string* answer,
                                   std::vector<std::string>* answerLines) {
    if (!m_client.IsConnected() || !m_client.IsLoggedIn()) return false;
    std::lock_guard<std::mutex> oneAtATime(m_commandLock);
    CMutexLocker locker(m_answerReady.Mutex());
    m_answer = kNoAnswer;
    m_answerLines.clear();
    m_answered = false;
    const uint64_t connection = m_client.ConnectionId();
    if (m_client.Write("%s", command.c_str()) != CTelnetClient::kWritten) {
        LogError("Error Write Cmd %s", command.c_str());
        return false;
    }
    // The notification thread needs the mutex to hand an answer over, so it
    // cannot slip one in before this thread waits.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    while (!m_answered && !StopRequested()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            if (m_lateConnection != connection) {
                m_lateConnection = connection;
                m_lateAnswers = 0;
            }
            ++m_lateAnswers;
            LogError("Timeout on Wait for Cmd %s", command.c_str());
            return false;
        }
        m_answerReady.WaitTimeout(static_cast<uint32_t>(left));
    }
    if (answer) *answer = m_answer;
    if (answerLines) *answerLines = std::move(m_answerLines);
    m_answer = kNoAnswer;
    m_answerLines.clear();
    m_answered = false;
    return true;
}

void CTandemNotify::RequestStop() {
    CThread::RequestStop();
    {
        CMutexLocker locker(m_answerReady.Mutex());
        m_answerReady.Broadcast();
    }
    {
        CMutexLocker locker(m_wake.Mutex());
        m_wake.Broadcast();
    }
    m_client.Close();
}

void CTandemNotify::StopIfRunning() {
    if (m_poller) {
        RequestStop();
        if (CLinkPoller* poller = m_poller.exchange(nullptr)) poller->Remove(*this);
    }
    if (IsRunning()) {
        RequestStop();
        Wait();
    }
}

bool CTandemNotify::ServeBy(CLinkPoller& poller) {
    if (StopRequested() || !m_client.IsLoggedIn()) return false;
    // A stop that comes now finds the poller here and takes the link out;
    // one that came during Serve may have come before the link was in.
    m_poller = &poller;
    const bool served = poller.Serve(*this);
    if (!StopRequested()) return served;
    poller.Remove(*this);
    m_poller = nullptr;
    return false;
}

void CTandemNotify::StartReading() {
    m_polled.pushed.clear();
    m_polled.pending.clear();
}

bool CTandemNotify::ReadAvailable(CTelnetClient::CWatch& watch) {
    const uint64_t connection = watch.ConnectionId();
    if (watch.Receive() == CTelnetClient::kConnectionLost) {
        m_client.CloseConnection(connection);
        return false;
    }
    std::string_view line;
    while (watch.TakeBufferedLine(line, true)) Take(line, connection, m_polled);
    DeliverPushed(m_polled);
    return true;
}

uint32_t CTandemNotify::Run() {
    Received received;
    std::string_view line;
    while (!StopRequested()) {
        CTelnetClient::CReader reader(m_client);
        const uint64_t connection = reader.ConnectionId();
        if (!m_client.LoggedInOn(connection)) {
            Idle();
            continue;
        }
        // From now on this thread is the only reader: reads wait as long as
        // the device server is silent.
        m_client.SetReceiveTimeout(0, connection);
        received.pending.clear();
        while (!StopRequested()) {
            int result = reader.ReadLine(line, true);
            if (StopRequested()) break;
            if (result == CTelnetClient::kConnectionLost) {
                // A waiting command times out; the owner reconnects.
                m_client.CloseConnection(connection);
                break;
            }
            if (result != CTelnetClient::kLineRead) continue;
            // The lines that are in the buffer already are taken along, and
            // their pushed lines delivered together before the next wait.
            do {
                Take(line, connection, received);
            } while (reader.TakeBufferedLine(line, true));
            DeliverPushed(received);
        }
    }
    return 0;
}

void CTandemNotify::Take(const std::string_view& line, uint64_t connection, Received& received) {
    if (!line.empty() && line[0] == '!') {
        // Built from its two parts: the view was just written as two words,
        // and copying it whole would stall on reading them back as one.
        received.pushed.emplace_back(line.data(), line.size());
    } else if (!line.empty() && line[0] == '+') {
        received.pending.emplace_back(line);
    } else {
        // What came before the answer takes effect before it.
        DeliverPushed(received);
        HandOver(line, connection, received.pending);
    }
}

void CTandemNotify::DeliverPushed(Received& received) {
    if (received.pushed.empty()) return;
    if (m_callback) m_callback(received.pushed);
    received.pushed.clear();
}

void CTandemNotify::HandOver(std::string_view line, uint64_t connection, std::vector<std::string>& pending) {
    CMutexLocker locker(m_answerReady.Mutex());
    if (m_lateConnection == connection && m_lateAnswers > 0) {
        --m_lateAnswers;
        Log(6, "Late answer dropped: %.*s", static_cast<int>(line.size()), line.data());
        pending.clear();
        return;
    }
    m_answerLines = std::move(pending);
    pending.clear();
    m_answer.assign(line);
    m_answered = true;
    m_answerReady.Signal();
}

void CTandemNotify::Idle() {
    CMutexLocker locker(m_wake.Mutex());
    if (!StopRequested()) m_wake.WaitTimeout(kIdleMs);
}
