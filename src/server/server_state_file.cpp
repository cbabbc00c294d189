/*
 * Keeps the server's state document in one CAlarmStateFile. Load reopens it below the Cfg
 * directory, the alarm calls pass straight to it, and the board calls walk its element list for
 * "board" elements keyed by their "serial" attribute. The board calls only change elements and
 * hand back serials: nothing is written until Write, and no event is fired here.
 */
#include "server/server_state_file.h"

#include <list>
#include <unordered_map>
#include <unordered_set>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "server/config_names.h"

namespace {

constexpr const char* kBoardElement = "board";

// Only a "present" that reads 0 counts as missing; an element without the attribute is treated as
// present.
bool MarkedMissing(const CCompactElement& board) {
    const char* present = board.Attribute("present");
    return present && AtoI(present) == 0;
}

}  // namespace

bool CServerStateFile::Load(const std::string& cfgDirectory) {
    // Closed first, so a load that fails leaves no earlier document open.
    m_file.Close();
    if (cfgDirectory.empty()) return false;
    const std::string directory = JoinPath(cfgDirectory, kServerStateDirectory);
    if (!MakeDirs(false, directory)) {
        LogError("CAlarm_Server failed to create directory '%s'", directory.c_str());
        return false;
    }
    m_file.Open(JoinPath(directory, CAlarmStateFile::kFileName), false);
    return m_file.IsOpen();
}

void CServerStateFile::Close() {
    m_file.Close();
}

CCompactElement* CServerStateFile::FindAlarmElement(const std::string& label, bool& created) {
    return m_file.FindAlarmElement(label, true, created);
}

// With a null label the predicate is false for every label, so no alarm element is kept.
bool CServerStateFile::Prune(const std::string* serverAlarmLabel) {
    return m_file.Prune(
        [serverAlarmLabel](const std::string& label) { return serverAlarmLabel && *serverAlarmLabel == label; },
        true);
}

bool CServerStateFile::Write() {
    return m_file.Write();
}

// changed is only ever set to true here, never cleared, so the caller must start it false.
std::vector<std::string> CServerStateFile::SeeBoards(const std::vector<std::string>& serials, bool& changed) {
    std::vector<std::string> foundBack;
    std::list<CCompactElement>* elements = m_file.Elements();
    if (!elements) return foundBack;
    // One look-up per board, not a walk of every board's element: the check
    // runs every second over every board.
    std::unordered_map<std::string, CCompactElement*> recorded;
    for (CCompactElement& board : *elements) {
        if (board.Name() != kBoardElement) continue;
        if (const char* text = board.Attribute("serial")) recorded.emplace(text, &board);
    }
    for (const std::string& serial : serials) {
        // operator[] adds a null entry for an unknown serial, which the new element then fills. A
        // serial given twice is recorded once, and the second time it is found present.
        CCompactElement*& board = recorded[serial];
        if (!board) {
            board = &elements->emplace_back(kBoardElement);
            board->SetAttribute("serial", serial);
            board->SetAttribute("present", "1");
            changed = true;
            continue;
        }
        if (!MarkedMissing(*board)) continue;
        board->SetAttribute("present", "1");
        changed = true;
        foundBack.push_back(serial);
    }
    return foundBack;
}

std::vector<std::string> CServerStateFile::MarkMissing(const std::vector<std::string>& listedSerials) {
    std::vector<std::string> missing;
    std::list<CCompactElement>* elements = m_file.Elements();
    if (!elements) return missing;
    const std::unordered_set<std::string> listed(listedSerials.begin(), listedSerials.end());
    for (CCompactElement& board : *elements) {
        if (board.Name() != kBoardElement) continue;
        const char* serial = board.Attribute("serial");
        // For example, with A and C recorded present and listed {A}, only C is marked 0 and
        // returned. On the next call C is already missing and is skipped, so each board is
        // reported once until it is seen again.
        if (!serial || MarkedMissing(board) || listed.count(serial) > 0) continue;
        // A copy: the element's texts move as it changes.
        missing.emplace_back(serial);
        board.SetAttribute("present", "0");
    }
    return missing;
}

std::vector<CServerStateFile::RecordedBoard> CServerStateFile::RecordedBoards() const {
    std::vector<RecordedBoard> boards;
    const std::list<CCompactElement>* elements = m_file.Elements();
    if (!elements) return boards;
    for (const CCompactElement& board : *elements) {
        if (board.Name() != kBoardElement) continue;
        if (const char* serial = board.Attribute("serial")) boards.push_back({serial, MarkedMissing(board)});
    }
    return boards;
}
