// The server part of "config.qxas": the process-wide alarm defaults on the
// root element and the server alarm in "server".

#include <cstring>

#include <tinyxml2.h>

#include "alarms/alarm_config.h"
#include "base/files.h"
#include "base/log.h"
#include "events/alarm_event.h"
#include "server/config_names.h"
#include "server/config_store.h"

namespace {

// The server alarm of a configuration that has none yet.
constexpr const char* kDefaultSiteName = "My Site";
// The device server's own log, attached to the server alarm's mails.
constexpr const char* kDeviceServerLogName = "quorixserver.log";

}  // namespace

bool CConfigStore::LoadServerAlarm(const std::function<void()>& stateChanged, std::unique_ptr<CAlarmConfig>& alarm) {
    const tinyxml2::XMLDocument* document;
    std::string path;
    if (m_file.ReadDocument(document, path) != CConfigFile::Read::Ok) return false;
    CAlarmConfig::LoadDefaults(*document->RootElement());
    const tinyxml2::XMLElement* server = document->RootElement()->FirstChildElement(kServerElement);
    tinyxml2::XMLDocument changed;
    if (!server) {
        document->DeepCopy(&changed);
        tinyxml2::XMLElement* added = changed.RootElement()->InsertNewChildElement(kServerElement);
        tinyxml2::XMLElement* element = added->InsertNewChildElement(kAlarmElement);
        element->SetAttribute("label", kDefaultSiteName);
        element->SetAttribute("enable", "false");
        m_file.Write(path, changed);
        server = added;
    }

    alarm.reset();
    const tinyxml2::XMLElement* element = server->FirstChildElement(kAlarmElement);
    if (!element) return true;
    auto loaded = std::make_unique<CAlarmConfig>(stateChanged);
    if (loaded->Load(*element, true)) alarm = std::move(loaded);
    return true;
}

void CConfigStore::BindServerAlarm(CAlarmConfig& alarm) {
    BindEvents(alarm);
    if (m_deviceLogDirectory.empty()) return;
    const std::string logFile = JoinPath(m_deviceLogDirectory, kDeviceServerLogName);
    for (const AlarmEventPtr& sink : alarm.sinks) sink->AddAttachment(logFile);
}

bool CConfigStore::DefinesBoardAlarms() {
    const tinyxml2::XMLDocument* document;
    std::string path;
    if (m_file.ReadDocument(document, path) != CConfigFile::Read::Ok) return false;
    // Boards are the root's elements named "SN" and the serial.
    for (const tinyxml2::XMLElement* board = document->RootElement()->FirstChildElement(); board;
         board = board->NextSiblingElement()) {
        if (std::strncmp(board->Name(), "SN", 2) == 0 && board->FirstChildElement(kAlarmElement)) return true;
    }
    return false;
}
