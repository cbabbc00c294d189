// The server's alarm state file CFG/SERVER/alarms.xml: the server alarm's
// state, and the presence of every board ever seen ("board" elements with
// "serial" and "present").

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <tinyxml2.h>

#include "alarms/alarm_config.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "base/time_text.h"
#include "boards/alarm_board.h"
#include "bus/message.h"
#include "server/alarm_server.h"
#include "server/config_names.h"

namespace {

constexpr const char* kBoardElement = "board";

bool MarkedMissing(const tinyxml2::XMLElement& board) {
    const char* present = board.Attribute("present");
    return present && AtoI(present) == 0;
}

}  // namespace

// The server lock is held for the whole reload, so no other thread reaches the old document while
// it is closed. The result is false without a CFG setting or when the directory cannot be made,
// and the file is already closed by then.
bool CAlarm_Server::LoadStateFile() {
    Log(2, "Load state file");
    CMutexLocker locker(m_lock);
    // The server alarm's element belongs to the document being replaced.
    if (m_serverAlarm) m_serverAlarm->stateElement = nullptr;
    m_stateFile.Close();
    const std::string cfg = SettingOf("CFG");
    if (cfg.empty()) return false;
    const std::string directory = JoinPath(cfg, kServerStateDirectory);
    if (!MakeDirs(false, directory)) {
        LogError("CAlarm_Server failed to create directory '%s'", directory.c_str());
        return false;
    }
    m_stateFile.Open(JoinPath(directory, CAlarmStateFile::kFileName), false);
    return m_stateFile.IsOpen();
}

tinyxml2::XMLElement* CAlarm_Server::FindAlarmElement(const std::string& label, bool& created) {
    CMutexLocker locker(m_lock);
    return FindAlarmElementLocked(label, created);
}

// The caller holds m_lock; FindAlarmElement is the entry that takes it.
tinyxml2::XMLElement* CAlarm_Server::FindAlarmElementLocked(const std::string& label, bool& created) {
    tinyxml2::XMLElement* element = m_stateFile.FindAlarmElement(label, true, created);
    if (created) StateChanged();
    return element;
}

void CAlarm_Server::RestoreState(CAlarmConfig& alarm, tinyxml2::XMLElement& element, bool created) {
    RestoreAlarmState(alarm, element, created, static_cast<int64_t>(TickMilliseconds()));
}

void CAlarm_Server::PruneServerFile() {
    CMutexLocker locker(m_lock);
    PruneServerFileLocked();
}

void CAlarm_Server::PruneServerFileLocked() {
    const CAlarmConfig* serverAlarm = m_serverAlarm.get();
    // Without a server alarm the predicate is false for every label, so no alarm element is kept.
    auto isServerAlarm = [serverAlarm](const std::string& label) { return serverAlarm && serverAlarm->label == label; };
    if (m_stateFile.Prune(isServerAlarm, true)) StateChanged();
}

void CAlarm_Server::SaveStateFileIfDirty() {
    // exchange reads and clears the flag in one step, so of two callers only one goes on to write.
    if (!m_stateDirty.exchange(false)) return;
    {
        CMutexLocker locker(m_lock);
        // A write that failed (logged by the writer) is tried again on the
        // next pass; the file on disk keeps its previous states meanwhile.
        if (!m_stateFile.Write()) {
            // The flag is set again only when the write fails, so a failed write is retried on a
            // later pass.
            m_stateDirty = true;
            return;
        }
    }
    // Clients are told only after a successful write, and outside the lock.
    SendToClients(CMessageClient(Notification::AlarmsChanged));
}

void CAlarm_Server::BoardSeen(const std::string& serial) {
    // A single serial takes the same path, so its "found back" event is sent too.
    SeeBoards({serial});
}

void CAlarm_Server::SeeBoards(const std::vector<std::string>& serials) {
    std::vector<std::string> foundBack;
    {
        CMutexLocker locker(m_lock);
        tinyxml2::XMLElement* root = m_stateFile.Root();
        if (!root) return;
        // One look-up per board, not a walk of every board's element: the
        // check runs every second over every board.
        std::unordered_map<std::string, tinyxml2::XMLElement*> recorded;
        // emplace keeps the first element of a serial, so a later duplicate element is never
        // updated.
        for (tinyxml2::XMLElement* board = root->FirstChildElement(kBoardElement); board;
             board = board->NextSiblingElement(kBoardElement)) {
            if (const char* text = board->Attribute("serial")) recorded.emplace(text, board);
        }
        for (const std::string& serial : serials) {
            // operator[] adds a null entry for an unknown serial. Filling it with the new element
            // means a serial repeated in serials is seen as present the second time.
            tinyxml2::XMLElement*& board = recorded[serial];
            if (!board) {
                board = root->InsertNewChildElement(kBoardElement);
                board->SetAttribute("serial", serial.c_str());
                board->SetAttribute("present", "1");
                StateChanged();
                continue;
            }
            // For example, with A present and B missing on file and serials {A, B, C}: C is added,
            // B is set back to 1 and returned, and A is untouched.
            if (!MarkedMissing(*board)) continue;
            board->SetAttribute("present", "1");
            StateChanged();
            foundBack.push_back(serial);
        }
    }
    // The events go out after the lock: a mail sink sends at once.
    for (const std::string& serial : foundBack)
        SendServerEvents(StringFormat("Board SN%s found back, alarms will work again.", serial.c_str()));
}

void CAlarm_Server::BoardsNotSeen(const std::vector<std::string>& listedSerials) {
    // The set is built before the lock, so the lock covers only the walk.
    const std::unordered_set<std::string> listed(listedSerials.begin(), listedSerials.end());
    std::vector<std::string> missing;
    {
        CMutexLocker locker(m_lock);
        tinyxml2::XMLElement* root = m_stateFile.Root();
        if (!root) return;
        for (tinyxml2::XMLElement* board = root->FirstChildElement(kBoardElement); board;
             board = board->NextSiblingElement(kBoardElement)) {
            const char* serial = board->Attribute("serial");
            // Boards already marked 0 are skipped, so a board's "not found" event goes out once,
            // until SeeBoards marks it present again.
            if (!serial || MarkedMissing(*board) || listed.count(serial) > 0) continue;
            board->SetAttribute("present", "0");
            StateChanged();
            missing.emplace_back(serial);
        }
    }
    // Outside the lock, like the "found back" events.
    for (const std::string& serial : missing) SendServerEvents(StringFormat("Board SN%s not found !", serial.c_str()));
}

void CAlarm_Server::CheckBoardPresence() {
    std::vector<std::string> serials;
    {
        CMutexLocker locker(m_lock);
        // The serials are copied under the lock, and the checks run after it is released;
        // SeeBoards and BoardsNotSeen each take the lock again.
        for (const auto& board : m_boards) serials.push_back(board->Serial());
    }
    // A board not yet identified would count as missing.
    if (std::find(serials.begin(), serials.end(), std::string()) != serials.end()) return;
    // With no workers the list is empty: nothing is seen, and every recorded board still present
    // is marked missing and reported.
    SeeBoards(serials);
    BoardsNotSeen(serials);
}
