#include "boards/alarm_board.h"

#include <cctype>
#include <chrono>
#include <ctime>
#include <span>
#include <string_view>
#include <thread>
#include <utility>
#include <tinyxml2.h>

#include "alarms/alarm_config.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/time_text.h"
#include "boards/board_host.h"
#include "boards/link_poller.h"
#include "events/alarm_event.h"

namespace {

// How often a stop closes again a connection that is still being opened.
constexpr auto kCloseRetry = std::chrono::milliseconds(5);

// The local time text, made once per second per thread: a pushed value
// costs the text only when the second changed.
const std::string& CachedNowTimeText() {
    thread_local time_t second = -1;
    thread_local std::string text;
    const time_t now = std::time(nullptr);
    if (now != second) {
        text = TimeText(now);
        second = now;
    }
    return text;
}

// Variable names are ASCII; every pushed line is compared with every alarm
// of the board, so the letters are folded here rather than through the
// locale.
char FoldedLetter(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameName(const std::string& name, std::string_view pushed) {
    if (name.size() != pushed.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (FoldedLetter(name[i]) != FoldedLetter(pushed[i])) return false;
    return true;
}

// An identity answer: "+" lines, then exactly "OK". Each line that starts
// with one of the prefixes gives the field beside it, trimmed; a later line
// overwrites an earlier one.
struct IdentityField {
    const char* prefix;
    std::string* field;
};

void TakeIdentity(const std::vector<std::string>& lines, std::initializer_list<IdentityField> fields) {
    for (const std::string& line : lines)
        for (const IdentityField& each : fields) {
            std::string rest;
            if (StartsWith(line, each.prefix, &rest)) *each.field = Trim(rest);
        }
}

std::string AddressOf(const std::string& description) {
    std::string address = description.substr(0, description.find('('));
    const size_t colon = address.rfind(':');
    if (colon != std::string::npos) address.erase(0, colon + 1);
    return Trim(address);
}

}  // namespace

CAlarm_Board::CAlarm_Board(CBoardHost& host, const SettingsMap& settings, const std::string& description)
    : CAlarm_Board(host, settings) {
    m_address = AddressOf(description);
    m_serial = m_address.substr(0, m_address.find('/'));
}

CAlarm_Board::CAlarm_Board(CBoardHost& host, const SettingsMap& settings)
    : m_host(host),
      m_link([this](std::span<const std::string_view> lines) { OnPushedLines(lines); }),
      m_settings(settings) {}

CAlarm_Board::~CAlarm_Board() {
    Stop();
    // A worker that ended by itself may have left the link's thread idling.
    m_link.StopIfRunning();
    CMutexLocker locker(m_alarmsLock);
    m_alarms.clear();
    m_stateFile.Close();
}

int CAlarm_Board::Start(int /*priority*/) {
    if (m_started.exchange(true)) return CThread::kAlreadyStarted;
    CBoardScheduler::Shared().Add(*this);
    return CThread::kStarted;
}

bool CAlarm_Board::IsRunning() const {
    std::lock_guard<std::mutex> locker(m_endLock);
    return m_started && !m_ended;
}

void CAlarm_Board::Stop() {
    if (!m_started) return;
    RequestStop();
    {
        std::unique_lock<std::mutex> locker(m_endLock);
        m_endChanged.wait(locker, [this] { return m_ended; });
    }
    // The scheduler lets go of the board before it goes.
    CBoardScheduler::Shared().Remove(*this);
}

void CAlarm_Board::RequestStop() {
    m_stopRequested = true;
    if (m_started) CBoardScheduler::Shared().Wake(*this);
    // Closing ends a read that the worker's connect or login is blocked in.
    // A connection published after the close would hold the worker for a
    // whole handshake, so it is closed again until the connect is over.
    m_link.Client().Close();
    while (m_connecting) {
        std::this_thread::sleep_for(kCloseRetry);
        m_link.Client().Close();
    }
    m_link.StopIfRunning();
}

void CAlarm_Board::RequestReconnect() {
    m_reconnectRequested = true;
    if (m_started) CBoardScheduler::Shared().Wake(*this);
}

bool CAlarm_Board::Pass() {
    if (!m_begun) {
        m_begun = true;
        Log(8, "Alarm Board SN%s Start...", Serial().c_str());
    }
    if (StopRequested()) return End();
    SaveStateFileWhenDue();
    if (m_reconnectRequested.exchange(false)) {
        m_link.Client().Close();
        m_state = BoardLinkState::NotConnected;
    }
    switch (m_state) {
    case BoardLinkState::NotConnected:
        m_state = Connect();
        break;
    case BoardLinkState::Connected:
        m_state = LoginAndPrepare();
        break;
    case BoardLinkState::Running:
        if (!PollPass()) {
            m_host.PostInternal(InternalCommand::Reconnect);
            return End();
        }
        break;
    }
    m_linkUp = m_state == BoardLinkState::Running;
    return StopRequested() ? End() : true;
}

bool CAlarm_Board::End() {
    m_linkUp = false;
    EndRun();
    std::lock_guard<std::mutex> locker(m_endLock);
    m_ended = true;
    m_endChanged.notify_all();
    return false;
}

void CAlarm_Board::SaveStateFileWhenDue() {
    if (!m_stateDirty) return;
    const uint64_t now = TickMilliseconds();
    if (now - m_lastStateWrite < kStateWriteMs) return;
    m_lastStateWrite = now;
    CStateFileWriter::Shared().Request(*this);
}

void CAlarm_Board::WriteStateFile() {
    SaveStateFileIfDirty();
}

void CAlarm_Board::FlushStateFile() {
    CStateFileWriter::Shared().Remove(*this);
    SaveStateFileIfDirty();
}

CAlarm_Board::BoardLinkState CAlarm_Board::Connect() {
    m_connecting = true;
    const int result = StopRequested() ? CTandemClient::kConnectFailed : m_link.Client().Connect();
    m_connecting = false;
    if (result != CTandemClient::kConnected) {
        Log(9, "CAlarm_Board telnet connection failed!!!");
        return BoardLinkState::NotConnected;
    }
    return StopRequested() ? BoardLinkState::NotConnected : BoardLinkState::Connected;
}

CAlarm_Board::BoardLinkState CAlarm_Board::LoginAndPrepare() {
    Log(9, "=========== LOGIN TO %s", Serial().c_str());
    CTandemClient& client = m_link.Client();
    if (client.Login(kLoginUser, kLoginPassword, m_address) != CTandemClient::kLoggedIn) {
        Log(9, "CAlarm_Board telnet login failed!!!");
        client.Close();
        return BoardLinkState::NotConnected;
    }
    if (StopRequested()) return BoardLinkState::Running;
    // The link poller reads the new connection from now on. Without it no
    // answer would ever arrive.
    if (!m_link.ServeBy(CLinkPoller::Shared(m_link))) {
        LogError("CAlarm_Board SN%s cannot have its link read", Serial().c_str());
        client.Close();
        return BoardLinkState::Running;  // the first pass sees the link gone
    }
    ReadIdentity();
    // The document is read again: what changed in it is on disk first.
    FlushStateFile();
    // The old alarms point into the old state document: they go first.
    ClearAlarms();
    OpenStateDocument();
    BoardAlarmSet set;
    m_host.LoadBoardAlarms(Identity(), set);
    InstallAlarms(std::move(set));
    LinkVariables();
    return BoardLinkState::Running;
}

void CAlarm_Board::ReadIdentity() {
    std::string serial = Serial();
    std::string boardType = BoardType();
    std::string ethernetType = EthernetType();
    std::string processType = ProcessType();
    struct Query {
        const char* command;
        std::initializer_list<IdentityField> fields;
    };
    const Query queries[] = {
        {"INFO.BOARD?", {{"+Serial=", &serial}, {"+Type=", &boardType}}},
        {"INFO.ETHERNET?", {{"+Type=", &ethernetType}}},
        {"INFO.PROCESS?", {{"+Type=", &processType}}},
    };
    for (const Query& query : queries) {
        std::string answer;
        std::vector<std::string> lines;
        // A failed query leaves the fields as they are.
        if (!m_link.RequestAndWait(query.command, &answer, &lines) || answer != "OK") continue;
        TakeIdentity(lines, query.fields);
    }
    SetIdentity(serial, boardType, ethernetType, processType);
}

const std::vector<CAlarmConfig*>& CAlarm_Board::FedAlarms() {
    if (!m_fedStale.exchange(false)) return m_fed;
    CMutexLocker locker(m_alarmsLock);
    m_fed.clear();
    m_polledCount = 0;
    for (const auto& alarm : m_alarms) {
        if (!alarm->enable || !alarm->var) continue;
        m_fed.push_back(alarm.get());
        if (!alarm->evaluateOnly) ++m_polledCount;
    }
    return m_fed;
}

void CAlarm_Board::LinkVariables() {
    for (CAlarmConfig* alarm : FedAlarms()) {
        const std::string request = alarm->resolvedVariable + "!";
        std::string answer;
        if (!m_link.RequestAndWait(request, &answer, nullptr) || answer.empty()) {
            LogError("TDM failed cmd : %s", request.c_str());
            continue;
        }
        CMutexLocker locker(m_alarmsLock);
        alarm->evaluateOnly = answer[0] != '*';
    }
    // The count of polled alarms follows.
    m_fedStale = true;
}

bool CAlarm_Board::PollPass() {
    // A board whose alarms are all pushed sends nothing here: without this
    // look at the link, a dropped link would leave it watching nothing.
    if (!m_link.Client().IsLoggedIn()) {
        Log(6, "Alarm Board SN%s lost its link to the device server", Serial().c_str());
        return false;
    }
    const std::vector<CAlarmConfig*>& fed = FedAlarms();
    const int64_t now = static_cast<int64_t>(TickMilliseconds());
    const std::string& timeText = CachedNowTimeText();
    // Only an alarm whose condition changed since it last settled can have
    // a minimum time run out: when none has, evaluating the pushed alarms
    // changes nothing, and an idle pass does not touch them.
    bool evaluate;
    {
        CMutexLocker locker(m_alarmsLock);
        evaluate = std::exchange(m_conditionsPending, false);
    }
    if (!evaluate && m_polledCount == 0) return true;
    for (size_t next = 0; next < fed.size();) {
        {
            // A run of pushed alarms is evaluated under one hold of the lock.
            CMutexLocker locker(m_alarmsLock);
            for (; next < fed.size() && fed[next]->evaluateOnly; ++next) {
                if (!evaluate) continue;
                CAlarmConfig& alarm = *fed[next];
                if (alarm.Evaluate(now, timeText)) FireEvents(alarm, timeText);
                if (alarm.conditionRaw != alarm.state) m_conditionsPending = true;
            }
        }
        if (next == fed.size()) break;
        CAlarmConfig* alarm = fed[next++];
        const std::string query = alarm->resolvedVariable + "?";
        std::string answer;
        if (!m_link.RequestAndWait(query, &answer, nullptr) || answer.empty()) {
            Log(6, "TDM failed cmd : %s", query.c_str());
            return false;
        }
        // A stop wakes the query with an answer that is no value.
        if (StopRequested()) return true;
        if (answer[0] == '*') Log(6, "TDM failed cmd : %s answer %s", query.c_str(), answer.c_str());
        CMutexLocker locker(m_alarmsLock);
        if (alarm->Update(now, answer, timeText)) FireEvents(*alarm, timeText);
        if (alarm->conditionRaw != alarm->state) m_conditionsPending = true;
    }
    return true;
}

void CAlarm_Board::OnPushedLine(const std::string& line) {
    const std::string_view view(line);
    OnPushedLines(std::span<const std::string_view>(&view, 1));
}

void CAlarm_Board::OnPushedLines(std::span<const std::string_view> lines) {
    // The lines came together: one time and one lock serve them all.
    int64_t now = static_cast<int64_t>(TickMilliseconds());
    const std::string* timeText = &CachedNowTimeText();
    const bool trace = LogVerbosity() >= 9;
    const std::string serial = trace ? Serial() : std::string();
    std::string value;
    CMutexLocker locker(m_alarmsLock);
    for (std::string_view text : lines) {
        if (trace)
            Log(9, "TDM Asynch board %s: %.*s", serial.c_str(), static_cast<int>(text.size()), text.data());
        if (text.empty()) continue;
        if (text.front() == '!') text.remove_prefix(1);
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view name = text.substr(0, equals);
        if (!name.empty() && (name.back() == '+' || name.back() == '-')) name.remove_suffix(1);
        value.assign(text.substr(equals + 1));
        bool fired = false;
        for (const auto& alarm : m_alarms) {
            if (!alarm->enable || !SameName(alarm->resolvedVariable, name)) continue;
            const bool fires = alarm->Update(now, value, *timeText);
            if (alarm->conditionRaw != alarm->state) m_conditionsPending = true;
            if (!fires) continue;
            FireEvents(*alarm, *timeText);
            fired = true;
        }
        // Events may take long (a mail is sent at once): the lines after
        // them are taken at the time they are handled.
        if (fired) {
            now = static_cast<int64_t>(TickMilliseconds());
            timeText = &CachedNowTimeText();
        }
    }
}

void CAlarm_Board::FireEvents(const CAlarmConfig& alarm, const std::string& timeText) {
    if (!CAlarmConfig::SendEvents()) return;
    const std::string serial = Serial();
    for (const AlarmEventPtr& sink : alarm.sinks) sink->Fire(m_siteName, serial, timeText, alarm, std::string());
}

void CAlarm_Board::EndRun() {
    // Pushed values write into the state document: they stop first.
    m_link.StopIfRunning();
    FlushStateFile();
    CMutexLocker locker(m_alarmsLock);
    DetachStateElements();
    m_stateFile.Close();
}

void CAlarm_Board::DetachStateElements() {
    for (const auto& alarm : m_alarms) alarm->stateElement = nullptr;
}

std::string CAlarm_Board::Serial() const {
    std::lock_guard<std::mutex> locker(m_identityLock);
    return m_serial;
}

std::string CAlarm_Board::BoardType() const {
    std::lock_guard<std::mutex> locker(m_identityLock);
    return m_boardType;
}

std::string CAlarm_Board::ProcessType() const {
    std::lock_guard<std::mutex> locker(m_identityLock);
    return m_processType;
}

std::string CAlarm_Board::EthernetType() const {
    std::lock_guard<std::mutex> locker(m_identityLock);
    return m_ethernetType;
}

void CAlarm_Board::SetIdentity(const std::string& serial, const std::string& boardType,
                               const std::string& ethernetType, const std::string& processType) {
    std::lock_guard<std::mutex> locker(m_identityLock);
    m_serial = serial;
    m_boardType = boardType;
    m_ethernetType = ethernetType;
    m_processType = processType;
}

bool CAlarm_Board::SerialIsUsable(const std::string& serial) {
    for (unsigned char c : serial)
        if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
    return serial.find("..") == std::string::npos;
}

std::string CAlarm_Board::ElementName(const std::string& serial) {
    return "SN" + serial;
}

void CAlarm_Board::ClearAlarms() {
    CMutexLocker locker(m_alarmsLock);
    m_fedStale = true;
    m_conditionsPending = true;
    m_alarms.clear();
}

BoardIdentity CAlarm_Board::Identity() const {
    std::lock_guard<std::mutex> locker(m_identityLock);
    return BoardIdentity{m_serial, m_boardType, m_processType};
}

void CAlarm_Board::InstallAlarms(BoardAlarmSet set) {
    const int64_t now = static_cast<int64_t>(TickMilliseconds());
    CMutexLocker locker(m_alarmsLock);
    m_fedStale = true;
    m_conditionsPending = true;
    m_siteName = std::move(set.siteName);
    m_alarms = std::move(set.alarms);
    for (const auto& alarm : m_alarms) {
        alarm->SetStateChanged([this] { StateChanged(); });
        bool created = false;
        if (CCompactElement* element = StateElementLocked(alarm->label, false, &created))
            RestoreAlarmState(*alarm, *element, created, now);
    }
    PruneStateElementsLocked();
}

bool CAlarm_Board::OpenStateDocument() {
    CMutexLocker locker(m_alarmsLock);
    DetachStateElements();
    m_stateFile.Close();
    const auto cfg = m_settings.find("CFG");
    if (cfg == m_settings.end()) {
        Log(8, "CAlarm_Server CAlarm_Board Cfg directory");
        return false;
    }
    const std::string serial = Serial();
    if (!SerialIsUsable(serial)) {
        LogError("CAlarm_Board serial '%s' is not usable as a file name: no state file", serial.c_str());
        return false;
    }
    const std::string directory = JoinPath(cfg->second, ElementName(serial));
    if (!FileExists(directory)) {
        Log(8, "CAlarm_Server CAlarm_Board Cfg directory");
        if (!MakeDirs(false, directory)) return false;
    }
    const std::string path = JoinPath(directory, CAlarmStateFile::kFileName);
    // A missing file is written by the state files' writer: with a
    // thousand new boards, a durable write in each first pass held up their
    // start by seconds.
    const CAlarmStateFile::Opened opened = m_stateFile.Open(path, true, false);
    if (opened != CAlarmStateFile::Opened::Loaded)
        Log(8, "CAlarm_Board Failed to open file '%s'", path.c_str());
    if (opened == CAlarmStateFile::Opened::Created) StateChanged();
    return m_stateFile.IsOpen();
}

bool CAlarm_Board::HasStateDocument() {
    CMutexLocker locker(m_alarmsLock);
    return m_stateFile.IsOpen();
}

CCompactElement* CAlarm_Board::FindStateElement(const std::string& label, bool remove, bool* created) {
    CMutexLocker locker(m_alarmsLock);
    return StateElementLocked(label, remove, created);
}

CCompactElement* CAlarm_Board::StateElementLocked(const std::string& label, bool remove, bool* created) {
    bool made = false;
    CCompactElement* element = m_stateFile.FindAlarmElement(label, !remove, made);
    if (created) *created = made;
    if (made) StateChanged();
    if (remove && element) {
        m_stateFile.RemoveElement(element);
        StateChanged();
        return nullptr;
    }
    return element;
}

void CAlarm_Board::PruneStateElements() {
    CMutexLocker locker(m_alarmsLock);
    PruneStateElementsLocked();
}

void CAlarm_Board::PruneStateElementsLocked() {
    auto known = [this](const std::string& label) QV_REQUIRES(m_alarmsLock) {
        for (const auto& alarm : m_alarms)
            if (alarm->label == label) return true;
        return false;
    };
    if (m_stateFile.Prune(known, false)) StateChanged();
}

void CAlarm_Board::StateChanged() {
    m_stateDirty = true;
}

bool CAlarm_Board::SaveStateFileIfDirty() {
    if (!m_stateDirty.exchange(false)) return false;
    // Printed under the lock, written outside it: pushed values do not wait
    // for the disk.
    std::string path;
    std::string text;
    {
        CMutexLocker locker(m_alarmsLock);
        if (!m_stateFile.IsOpen()) return false;
        path = m_stateFile.Path();
        text = m_stateFile.Text();
    }
    if (!CAlarmStateFile::WriteText(path, text)) {
        m_stateDirty = true;
        return false;
    }
    m_host.PostInternal(InternalCommand::AlarmStatesWritten);
    return true;
}
