#include "server/alarm_server.h"

#include <tinyxml2.h>


#include "alarms/alarm_config.h"
#include "base/log.h"
#include "base/mutex_named.h"
#include "base/text.h"
#include "base/time_text.h"
#include "boards/alarm_board.h"
#include "bus/message.h"
#include "bus/message_internal.h"
#include "bus/server_pipe.h"
#include "events/alarm_event.h"
#include "events/mail_outbox.h"
#include "events/mail_sender.h"

namespace {

// The server thread parses documents and sends mail: the system's default
// stack.
constexpr int kStackSizeClass = 0;

}  // namespace

CAlarm_Server::CAlarm_Server()
    : CThread(kStackSizeClass),
      m_queue(kQueueSize, 0),
      m_config([this] { PostInternal(InternalCommand::ConfigWritten); }),
      m_deviceLink(*this, *this, m_lock, m_boards, m_linkState) {
    DataFilesMutex().Create("VigiluxFiles");
    m_queue.SetListener(&m_wake);
}

CAlarm_Server::~CAlarm_Server() {
    Stop();
    // A server whose thread never ran its shut-down (never started, or ended
    // on a wait error) still stops its pipe clients and workers and keeps
    // its states.
    Shutdown();
    m_queue.SetListener(nullptr);
}

void CAlarm_Server::RequestStop() {
    // The server thread stops the workers itself on its way out: a worker
    // may be waiting for the server lock, which a stopping thread here
    // would have to hold.
    CThread::RequestStop();
    CMutexLocker locker(m_wake.Mutex());
    m_wake.Broadcast();
}

void CAlarm_Server::RequestLinkRestart() {
    m_deviceLink.RequestRestart();
}

std::string CAlarm_Server::SiteName() {
    CMutexLocker locker(m_lock);
    return m_serverAlarm ? m_serverAlarm->label : std::string();
}

std::string CAlarm_Server::SettingOf(const char* key) const {
    const auto found = m_settings.find(key);
    return found == m_settings.end() ? std::string() : found->second;
}

bool CAlarm_Server::PostInternal(InternalCommand command) {
    CMessage message;
    return message.SetType(MessageType::Internal) && message.SetCommand(command) &&
           QueueMessage(m_queue, message, nullptr);
}

void CAlarm_Server::SendToClients(const CMessage& message) {
    if (m_pipeServer) m_pipeServer->SendToAll(message);
}

void CAlarm_Server::SendServerEvents(const std::string& message) {
    // The alarm's state changes only on the link thread, which fires its
    // events; a reload waits until they are out.
    CMutexLocker events(m_serverEventsLock);
    // The events lock keeps the alarm in place; the server lock is not held
    // while a mail sink sends.
    CAlarmConfig* alarm;
    {
        CMutexLocker locker(m_lock);
        alarm = m_serverAlarm.get();
    }
    if (!alarm || !CAlarmConfig::SendEvents()) return;
    const std::string& site = alarm->label;
    const std::string timeText = NowTimeText();
    for (const AlarmEventPtr& sink : alarm->sinks) sink->Fire(site, site, timeText, *alarm, message);
}

bool CAlarm_Server::SetServerCondition(bool normal, const char* text) {
    CMutexLocker locker(m_lock);
    if (!m_serverAlarm || !m_serverAlarm->enable) return false;
    m_serverAlarmText = text;
    return m_serverAlarm->SetCondition(static_cast<int64_t>(TickMilliseconds()), normal, "", NowTimeText());
}

bool CAlarm_Server::EvaluateServerAlarm(std::string& message) {
    // A change whose minimum time runs out while the link stays as it is
    // is reported on a later pass, with the text of that change.
    CMutexLocker locker(m_lock);
    if (!m_serverAlarm || !m_serverAlarm->enable) return false;
    if (!m_serverAlarm->Evaluate(static_cast<int64_t>(TickMilliseconds()), NowTimeText())) return false;
    message = m_serverAlarmText;
    return true;
}

// --- CLinkHost ---

void CAlarm_Server::SendLinkNotice(bool up) {
    CMessageClient notice(Notification::LinkState);
    const unsigned char payload = up ? 1 : 0;
    if (notice.SetPayload(&payload, 1)) SendToClients(notice);
}

void CAlarm_Server::BoardsListed(const std::vector<std::string>& serials) {
    SeeBoards(serials);
    BoardsNotSeen(serials);
}

bool CAlarm_Server::ServerStopping() const {
    return StopRequested();
}

void CAlarm_Server::AfterLinkPass() {
    ReleaseIdleConfig();
}

// --- The state file (server_state_file.h) ---

bool CAlarm_Server::LoadStateFile() {
    Log(2, "Load state file");
    CMutexLocker locker(m_lock);
    // The server alarm's element belongs to the document being replaced.
    if (m_serverAlarm) m_serverAlarm->stateElement = nullptr;
    return m_stateFile.Load(SettingOf("CFG"));
}

CCompactElement* CAlarm_Server::FindAlarmElement(const std::string& label, bool& created) {
    CMutexLocker locker(m_lock);
    return FindAlarmElementLocked(label, created);
}

CCompactElement* CAlarm_Server::FindAlarmElementLocked(const std::string& label, bool& created) {
    CCompactElement* element = m_stateFile.FindAlarmElement(label, created);
    if (created) StateChanged();
    return element;
}

void CAlarm_Server::RestoreState(CAlarmConfig& alarm, CCompactElement& element, bool created) {
    RestoreAlarmState(alarm, element, created, static_cast<int64_t>(TickMilliseconds()));
}

void CAlarm_Server::PruneServerFile() {
    CMutexLocker locker(m_lock);
    PruneServerFileLocked();
}

void CAlarm_Server::PruneServerFileLocked() {
    if (m_stateFile.Prune(m_serverAlarm ? &m_serverAlarm->label : nullptr)) StateChanged();
}

void CAlarm_Server::SaveStateFileIfDirty() {
    if (!m_stateDirty.exchange(false)) return;
    {
        CMutexLocker locker(m_lock);
        // A write that failed (logged by the writer) is tried again on the
        // next pass; the file on disk keeps its previous states meanwhile.
        if (!m_stateFile.Write()) {
            m_stateDirty = true;
            return;
        }
    }
    SendToClients(CMessageClient(Notification::AlarmsChanged));
}

void CAlarm_Server::BoardSeen(const std::string& serial) {
    SeeBoards({serial});
}

void CAlarm_Server::SeeBoards(const std::vector<std::string>& serials) {
    std::vector<std::string> foundBack;
    {
        CMutexLocker locker(m_lock);
        bool changed = false;
        foundBack = m_stateFile.SeeBoards(serials, changed);
        if (changed) StateChanged();
    }
    // The events go out after the lock: a mail sink sends at once.
    for (const std::string& serial : foundBack)
        SendServerEvents(StringFormat("Board SN%s found back, alarms will work again.", serial.c_str()));
}

void CAlarm_Server::BoardsNotSeen(const std::vector<std::string>& listedSerials) {
    std::vector<std::string> missing;
    {
        CMutexLocker locker(m_lock);
        missing = m_stateFile.MarkMissing(listedSerials);
        if (!missing.empty()) StateChanged();
    }
    for (const std::string& serial : missing) SendServerEvents(StringFormat("Board SN%s not found !", serial.c_str()));
}

void CAlarm_Server::CheckBoardPresence() {
    m_deviceLink.CheckBoardPresence();
}
