// The alarm server's configuration operations: each takes the server lock
// and hands the work to the configuration store; the server alarm, which the
// store loads, is the server's own, with its state in the server's state
// file.

#include "alarms/alarm_config.h"
#include "base/log.h"
#include "boards/alarm_board.h"
#include "platform/heap.h"
#include "server/alarm_server.h"

bool CAlarm_Server::ParseVariables(std::string* problem) {
    CMutexLocker locker(m_lock);
    return m_config.ParseVariables(problem);
}

bool CAlarm_Server::ParseEvents(std::string* problem) {
    CMutexLocker locker(m_lock);
    return m_config.ParseEvents(problem);
}

bool CAlarm_Server::LoadServerConfig() {
    Log(2, "Load server configuration");
    // The events lock comes before the server lock, as the lock order requires. It keeps
    // SendServerEvents from reading the server alarm or its state element while they are replaced.
    CMutexLocker events(m_serverEventsLock);
    CMutexLocker locker(m_lock);
    std::unique_ptr<CAlarmConfig> alarm;
    // When the store fails, the previous server alarm and its state stay in place and the call
    // returns false.
    if (!m_config.LoadServerAlarm([this] { StateChanged(); }, alarm)) return false;
    m_serverAlarm = std::move(alarm);
    // Without a server alarm nothing is restored or pruned in the state file.
    if (!m_serverAlarm) return true;
    bool created = false;
    // The element is looked up by the alarm's label; a new one marks the state file dirty, and the
    // restore is told it was created.
    if (CCompactElement* state = FindAlarmElementLocked(m_serverAlarm->label, created))
        RestoreState(*m_serverAlarm, *state, created);
    // Pruning runs after the new label has its element, so the element of a renamed site's old
    // label is dropped.
    PruneServerFileLocked();
    m_config.BindServerAlarm(*m_serverAlarm);
    return true;
}

bool CAlarm_Server::ConfigDefinesAlarms() {
    CMutexLocker locker(m_lock);
    if (m_serverAlarm && m_serverAlarm->enable) return true;
    return m_config.DefinesBoardAlarms();
}

bool CAlarm_Server::ConvertCfgFiles(ConvertMode mode) {
    CMutexLocker locker(m_lock);
    return m_config.ConvertCfgFiles(mode);
}

void CAlarm_Server::WarnAboutPlainConfig() {
    CMutexLocker locker(m_lock);
    m_config.WarnAboutPlainConfig();
}

bool CAlarm_Server::LoadBoardConfig(CAlarm_Board& board) {
    BoardAlarmSet set;
    const bool loaded = LoadBoardAlarms(board.Identity(), set);
    // The board installs the set even when the load failed, and the caller still gets false.
    board.InstallAlarms(std::move(set));
    return loaded;
}

bool CAlarm_Server::LoadBoardAlarms(const BoardIdentity& board, BoardAlarmSet& set) {
    Log(2, "Load board SN%s configuration", board.serial.c_str());
    set = BoardAlarmSet();
    // SiteName takes the server lock itself, so the site name is read before this function takes
    // it.
    set.siteName = SiteName();
    CMutexLocker locker(m_lock);
    return m_config.LoadBoardAlarms(board, set);
}

bool CAlarm_Server::SaveBoardConfig(CAlarm_Board& board) {
    CMutexLocker locker(m_lock);
    return m_config.SaveBoardAlarms(board);
}

bool CAlarm_Server::BindAlarmVar(CAlarmConfig& alarm) {
    CMutexLocker locker(m_lock);
    return m_config.BindVar(alarm);
}

void CAlarm_Server::BindAlarmEvents(CAlarmConfig& alarm) {
    CMutexLocker locker(m_lock);
    m_config.BindEvents(alarm);
}

void CAlarm_Server::ReloadConfig(bool withEvents) {
    if (withEvents) ParseEvents();
    // It waits for server events that go out: not under the server lock.
    LoadServerConfig();
    CMutexLocker locker(m_lock);
    // Each board only gets a reconnect request here; its own worker reloads its alarms.
    for (auto& board : m_boards) board->RequestReconnect();
}

void CAlarm_Server::SetSettings(const SettingsMap& settings) {
    m_settings = settings;
    CMutexLocker locker(m_lock);
    m_config.SetSettings(settings);
}

void CAlarm_Server::SetDirectorySettings(const SettingsMap& settings) {
    const auto log = settings.find("LOG");
    CMutexLocker locker(m_lock);
    // Without a "LOG" setting the device log directory is empty.
    m_config.SetDeviceLogDirectory(log == settings.end() ? std::string() : log->second);
}

void CAlarm_Server::ReleaseIdleConfig() {
    bool released;
    {
        CMutexLocker locker(m_lock);
        released = m_config.ReleaseIdle();
    }
    // The heap memory is given back only after the store released the document, and outside the
    // server lock.
    if (released) ReturnFreedHeapMemory();
}
