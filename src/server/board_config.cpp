// A board's part of "config.qxas": the element "SN" + serial holding the
// board's alarms, loaded into the board, bound to the catalogue and the
// sinks, and written back.

#include <tinyxml2.h>

#include "alarms/alarm_config.h"
#include "base/log.h"
#include "base/time_text.h"
#include "boards/alarm_board.h"
#include "server/alarm_server.h"
#include "server/config_names.h"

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

bool CAlarm_Server::LoadBoardConfig(CAlarm_Board& board) {
    const std::string serial = board.Serial();
    Log(2, "Load board SN%s configuration", serial.c_str());
    CMutexLocker locker(m_lock);
    board.ClearAlarms();
    if (!SerialUsable(serial)) return false;
    const tinyxml2::XMLDocument* document;
    std::string path;
    if (ReadConfig(document, path) != ConfigRead::Ok) return false;
    const std::string name = CAlarm_Board::ElementName(serial);
    if (const tinyxml2::XMLElement* element = document->RootElement()->FirstChildElement(name.c_str()))
        return LoadBoardAlarms(board, *element);
    tinyxml2::XMLDocument changed;
    document->DeepCopy(&changed);
    changed.RootElement()->InsertNewChildElement(name.c_str());
    WriteConfig(path, changed);
    return true;
}

bool CAlarm_Server::LoadBoardAlarms(CAlarm_Board& board, const tinyxml2::XMLElement& boardElement) {
    const int64_t now = static_cast<int64_t>(TickMilliseconds());
    bool namesFound = false;
    for (const tinyxml2::XMLElement* element = boardElement.FirstChildElement(kAlarmElement); element;
         element = element->NextSiblingElement(kAlarmElement)) {
        std::unique_ptr<CAlarmConfig> alarm = board.NewAlarm();
        if (!alarm->Load(*element, false)) continue;
        if (CompleteOlderAlarm(*alarm, board)) namesFound = true;
        board.AddAlarm(std::move(alarm), now);
    }
    // boardElement belongs to the shared document, which the write below
    // may replace: it is not used after this point.
    board.PruneStateElements();
    board.BindAlarms();
    // The file then holds the names found, and older alarms are looked up
    // only once.
    if (namesFound) SaveBoardConfig(board);
    return true;
}

bool CAlarm_Server::CompleteOlderAlarm(CAlarmConfig& alarm, const CAlarm_Board& board) const {
    bool completed = false;
    const CAlarmProcess* process = nullptr;
    if (alarm.process.empty()) {
        // An empty text of the board is contained in every text.
        const std::string processType = board.ProcessType();
        const std::string boardType = board.BoardType();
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

bool CAlarm_Server::SaveBoardConfig(CAlarm_Board& board) {
    CMutexLocker locker(m_lock);
    const std::string serial = board.Serial();
    if (!SerialUsable(serial)) return false;
    const tinyxml2::XMLDocument* read;
    std::string path;
    if (ReadConfig(read, path) != ConfigRead::Ok) return false;
    tinyxml2::XMLDocument document;
    read->DeepCopy(&document);
    tinyxml2::XMLElement* boardElement = document.RootElement()->FirstChildElement(CAlarm_Board::ElementName(serial).c_str());
    // A board element removed meanwhile stays removed.
    if (!boardElement) return false;
    {
        CMutexLocker alarmsLocker(board.AlarmsLock());
        for (const auto& alarm : board.Alarms()) {
            tinyxml2::XMLElement* element = boardElement->FirstChildElement(kAlarmElement);
            while (element) {
                const char* label = element->Attribute("label");
                if (label && alarm->label == label) break;
                element = element->NextSiblingElement(kAlarmElement);
            }
            if (!element) element = boardElement->InsertNewChildElement(kAlarmElement);
            alarm->Save(*element);
        }
    }
    return WriteConfig(path, document);
}

bool CAlarm_Server::BindAlarmVar(CAlarmConfig& alarm) {
    CMutexLocker locker(m_lock);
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
