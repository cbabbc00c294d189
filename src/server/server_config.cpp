// The server part of "config.qxas": the process-wide alarm defaults on the
// root element and the server alarm in "server".

#include <cstring>

#include <tinyxml2.h>

#include "alarms/alarm_config.h"
#include "base/files.h"
#include "base/log.h"
#include "events/alarm_event.h"
#include "server/alarm_server.h"
#include "server/config_names.h"

namespace {

// The server alarm of a configuration that has none yet.
constexpr const char* kDefaultSiteName = "My Site";
// The device server's own log, attached to the server alarm's mails.
constexpr const char* kDeviceServerLogName = "quorixserver.log";

}  // namespace

bool CAlarm_Server::LoadServerConfig() {
    Log(2, "Load server configuration");
    CMutexLocker events(m_serverEventsLock);
    CMutexLocker locker(m_lock);
    const tinyxml2::XMLDocument* document;
    std::string path;
    if (m_configFile.ReadDocument(document, path) != CConfigFile::Read::Ok) return false;
    CAlarmConfig::LoadDefaults(*document->RootElement());
    const tinyxml2::XMLElement* server = document->RootElement()->FirstChildElement(kServerElement);
    tinyxml2::XMLDocument changed;
    if (!server) {
        document->DeepCopy(&changed);
        tinyxml2::XMLElement* added = changed.RootElement()->InsertNewChildElement(kServerElement);
        tinyxml2::XMLElement* alarm = added->InsertNewChildElement(kAlarmElement);
        alarm->SetAttribute("label", kDefaultSiteName);
        alarm->SetAttribute("enable", "false");
        m_configFile.Write(path, changed);
        server = added;
    }

    m_serverAlarm.reset();
    const tinyxml2::XMLElement* element = server->FirstChildElement(kAlarmElement);
    if (!element) return true;
    auto alarm = std::make_unique<CAlarmConfig>([this] { StateChanged(); });
    if (!alarm->Load(*element, true)) return true;
    m_serverAlarm = std::move(alarm);
    bool created = false;
    if (CCompactElement* state = FindAlarmElementLocked(m_serverAlarm->label, created))
        RestoreState(*m_serverAlarm, *state, created);
    PruneServerFileLocked();
    BindEventsLocked(*m_serverAlarm);
    const std::string logDirectory = DeviceLogDirectory();
    if (!logDirectory.empty()) {
        const std::string logFile = JoinPath(logDirectory, kDeviceServerLogName);
        for (const AlarmEventPtr& sink : m_serverAlarm->sinks) sink->AddAttachment(logFile);
    }
    return true;
}

bool CAlarm_Server::ConfigDefinesAlarms() {
    CMutexLocker locker(m_lock);
    if (m_serverAlarm && m_serverAlarm->enable) return true;
    const tinyxml2::XMLDocument* document;
    std::string path;
    if (m_configFile.ReadDocument(document, path) != CConfigFile::Read::Ok) return false;
    // Boards are the root's elements named "SN" and the serial.
    for (const tinyxml2::XMLElement* board = document->RootElement()->FirstChildElement(); board;
         board = board->NextSiblingElement()) {
        if (std::strncmp(board->Name(), "SN", 2) == 0 && board->FirstChildElement(kAlarmElement)) return true;
    }
    return false;
}
