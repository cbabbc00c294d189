#include "boards/alarm_board.h"

#include <cctype>
#include <tinyxml2.h>

#include "alarms/alarm_config.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "boards/board_host.h"
#include "events/alarm_event.h"

namespace {

constexpr int kStackSizeClass = 3;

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
    : CThread(kStackSizeClass), m_host(host), m_settings(settings) {}

CAlarm_Board::~CAlarm_Board() {
    Stop();
    CMutexLocker locker(m_alarmsLock);
    m_alarms.clear();
    m_stateFile.Close();
}

void CAlarm_Board::RequestStop() {
    CThread::RequestStop();
    {
        CMutexLocker locker(m_wake.Mutex());
        m_wake.Broadcast();
    }
    m_link.StopIfRunning();
}

void CAlarm_Board::RequestReconnect() {
    m_reconnectRequested = true;
    CMutexLocker locker(m_wake.Mutex());
    m_wake.Broadcast();
}

uint32_t CAlarm_Board::Run() {
    return 0;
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
    m_alarms.clear();
}

std::unique_ptr<CAlarmConfig> CAlarm_Board::NewAlarm() {
    return std::make_unique<CAlarmConfig>([this] { StateChanged(); });
}

CAlarmConfig& CAlarm_Board::AddAlarm(std::unique_ptr<CAlarmConfig> alarm, int64_t now) {
    CMutexLocker locker(m_alarmsLock);
    CAlarmConfig& added = *m_alarms.emplace_back(std::move(alarm));
    bool created = false;
    if (tinyxml2::XMLElement* element = FindStateElement(added.label, false, &created))
        RestoreAlarmState(added, *element, created, now);
    return added;
}

void CAlarm_Board::BindAlarms() {
    const std::string logDirectory = m_host.DeviceLogDirectory();
    std::string logFile;
    if (!logDirectory.empty()) {
        logFile = JoinPath(logDirectory, StringFormat("Ethernet_SN%s.log", Serial().c_str()));
        if (!FileExists(logFile)) logFile.clear();
    }
    CMutexLocker locker(m_alarmsLock);
    for (const auto& alarm : m_alarms) {
        if (!m_host.BindAlarmVar(*alarm)) continue;
        m_host.BindAlarmEvents(*alarm);
        if (logFile.empty()) continue;
        for (const AlarmEventPtr& sink : alarm->sinks) sink->AddAttachment(logFile);
    }
}

bool CAlarm_Board::OpenStateDocument() {
    CMutexLocker locker(m_alarmsLock);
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
    if (m_stateFile.Open(path, true) != CAlarmStateFile::Opened::Loaded)
        Log(8, "CAlarm_Board Failed to open file '%s'", path.c_str());
    return m_stateFile.IsOpen();
}

bool CAlarm_Board::HasStateDocument() const {
    return m_stateFile.IsOpen();
}

tinyxml2::XMLElement* CAlarm_Board::FindStateElement(const std::string& label, bool remove, bool* created) {
    CMutexLocker locker(m_alarmsLock);
    bool made = false;
    tinyxml2::XMLElement* element = m_stateFile.FindAlarmElement(label, !remove, made);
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
    auto known = [this](const std::string& label) {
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
    bool written;
    {
        CMutexLocker locker(m_alarmsLock);
        if (!m_stateFile.IsOpen()) return false;
        written = m_stateFile.Write();
    }
    m_host.PostInternal(InternalCommand::AlarmStatesWritten);
    return written;
}
