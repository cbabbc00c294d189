// A board's part of "config.qxas": the element "SN" + serial holding the
// board's alarms, loaded into the board, bound to the catalogue and the
// sinks, and written back.

#include <tinyxml2.h>

#include "alarms/alarm_config.h"
#include "base/files.h"
#include "base/log.h"
#include "events/alarm_event.h"
#include "base/time_text.h"
#include "boards/alarm_board.h"
#include "server/config_names.h"
#include "server/config_store.h"

namespace {

// The serial comes from the device; as an element name it must not break
// the document.
bool SerialUsable(const std::string& serial) {
    if (CAlarm_Board::SerialIsUsable(serial)) return true;
    LogError("CAlarm_Server board serial '%s' is not usable as an element name: configuration refused",
             serial.c_str());
    return false;
}

}  // namespace

bool CConfigStore::LoadBoardAlarms(const BoardIdentity& board, BoardAlarmSet& set) {
    if (!SerialUsable(board.serial)) return false;
    const std::string name = CAlarm_Board::ElementName(board.serial);
    std::string section;
    bool found = false;
    std::string path;
    if (m_file.ReadSection(name, section, found, path) != CConfigFile::Read::Ok) return false;
    if (!found) {
        const tinyxml2::XMLDocument* document;
        if (m_file.ReadDocument(document, path) != CConfigFile::Read::Ok) return false;
        tinyxml2::XMLDocument changed;
        document->DeepCopy(&changed);
        changed.RootElement()->InsertNewChildElement(name.c_str());
        m_file.Write(path, changed);
        return true;
    }
    tinyxml2::XMLDocument element;
    if (element.Parse(section.data(), section.size()) != tinyxml2::XML_SUCCESS || !element.RootElement())
        return false;
    LoadBoardAlarms(board, *element.RootElement(), set);
    return true;
}

void CConfigStore::LoadBoardAlarms(const BoardIdentity& board, const tinyxml2::XMLElement& boardElement,
                                   BoardAlarmSet& set) {
    bool namesFound = false;
    for (const tinyxml2::XMLElement* element = boardElement.FirstChildElement(kAlarmElement); element;
         element = element->NextSiblingElement(kAlarmElement)) {
        // The board names the callback when it installs the alarm.
        auto alarm = std::make_unique<CAlarmConfig>(nullptr);
        if (!alarm->Load(*element, false)) continue;
        if (CompleteOlderAlarm(*alarm, board)) namesFound = true;
        set.alarms.push_back(std::move(alarm));
    }
    // The device server's log of this board goes with every mail of its
    // alarms when the file exists now.
    std::string logFile;
    if (!m_deviceLogDirectory.empty()) {
        logFile = JoinPath(m_deviceLogDirectory, StringFormat("Ethernet_SN%s.log", board.serial.c_str()));
        if (!FileExists(logFile)) logFile.clear();
    }
    for (const auto& alarm : set.alarms) {
        if (!BindVar(*alarm)) continue;
        BindEvents(*alarm);
        if (logFile.empty()) continue;
        for (const AlarmEventPtr& sink : alarm->sinks) sink->AddAttachment(logFile);
    }
    // The file then holds the names found, and older alarms are looked up
    // only once.
    if (namesFound) SaveBoardAlarms(board.serial, set.alarms);
}

bool CConfigStore::CompleteOlderAlarm(CAlarmConfig& alarm, const BoardIdentity& board) const {
    bool completed = false;
    const CAlarmProcess* process = nullptr;
    if (alarm.process.empty()) {
        // An empty text of the board is contained in every text.
        const std::string& processType = board.processType;
        const std::string& boardType = board.boardType;
        for (const auto& candidate : m_processes) {
            if (candidate->type.find(processType) != std::string::npos &&
                candidate->boardtype.find(boardType) != std::string::npos) {
                process = candidate.get();
                break;
            }
        }
        if (process) {
            alarm.process = process->name;
            completed = true;
        }
    } else {
        process = FindProcess(m_processes, alarm.process);
    }
    if (!process || !alarm.extension.empty()) return completed;
    for (const auto& extension : process->extensions) {
        if (!extension->FindVar(alarm.variable)) continue;
        alarm.extension = extension->name;
        return true;
    }
    return completed;
}

bool CConfigStore::SaveBoardAlarms(CAlarm_Board& board) {
    // The board's lock inside the server's: the order the operators' views
    // take them in too.
    return WriteBoardElement(board.Serial(), [&board](tinyxml2::XMLElement& boardElement) {
        CMutexLocker alarmsLocker(board.AlarmsLock());
        SaveAlarmsInto(board.Alarms(), boardElement);
    });
}

bool CConfigStore::SaveBoardAlarms(const std::string& serial, const AlarmList& alarms) {
    return WriteBoardElement(serial,
                             [&alarms](tinyxml2::XMLElement& boardElement) { SaveAlarmsInto(alarms, boardElement); });
}

void CConfigStore::SaveAlarmsInto(const AlarmList& alarms, tinyxml2::XMLElement& boardElement) {
    for (const auto& alarm : alarms) {
        tinyxml2::XMLElement* element = boardElement.FirstChildElement(kAlarmElement);
        while (element) {
            const char* label = element->Attribute("label");
            if (label && alarm->label == label) break;
            element = element->NextSiblingElement(kAlarmElement);
        }
        if (!element) element = boardElement.InsertNewChildElement(kAlarmElement);
        alarm->Save(*element);
    }
}

bool CConfigStore::WriteBoardElement(const std::string& serial,
                                     const std::function<void(tinyxml2::XMLElement&)>& save) {
    if (!SerialUsable(serial)) return false;
    const tinyxml2::XMLDocument* read;
    std::string path;
    if (m_file.ReadDocument(read, path) != CConfigFile::Read::Ok) return false;
    tinyxml2::XMLDocument document;
    read->DeepCopy(&document);
    tinyxml2::XMLElement* boardElement = document.RootElement()->FirstChildElement(CAlarm_Board::ElementName(serial).c_str());
    // A board element removed meanwhile stays removed.
    if (!boardElement) return false;
    save(*boardElement);
    return m_file.Write(path, document);
}

bool CConfigStore::BindVar(CAlarmConfig& alarm) {
    const CAlarmProcess* process = FindProcess(m_processes, alarm.process);
    if (!process) return false;
    const CAlarmExtension* extension = process->FindExtension(alarm.extension);
    if (!extension) return false;
    const CAlarmVar* var = extension->FindVar(alarm.variable);
    if (!var) {
        LogError("Alarm var '%s' not found !", alarm.variable.c_str());
        return false;
    }
    alarm.BindVar(var);
    return !alarm.variable.empty();
}
