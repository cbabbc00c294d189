#pragma once
// The alarm server's own state file CFG/SERVER/alarms.xml: the server alarm's
// element, and the presence of every board ever seen ("board" elements with
// "serial" and "present": "1" seen in the device server's list, "0" missing).
//
// Not thread-safe: the alarm server's lock guards it, and the server alarm
// writes into its element under that lock. It fires nothing itself: the
// presence check hands back the boards whose events are due, which the owner
// fires once it has let go of its lock (a mail sink sends at once).

#include <string>
#include <vector>

#include "boards/alarm_state_file.h"

class CServerStateFile {
public:
    // A board of the file: its serial and whether it is marked missing.
    struct RecordedBoard {
        std::string serial;
        bool missing = false;
    };

    // Loads the file below the Cfg directory, making the directory and the
    // file when missing (an unreadable file is kept as it is: no document).
    // False without a document.
    bool Load(const std::string& cfgDirectory);
    void Close();

    // The element of the server alarm of that label, found or made
    // (created). Null without a document.
    CCompactElement* FindAlarmElement(const std::string& label, bool& created);
    // Keeps the "board" elements and the "alarm" element of the server
    // alarm's label (none without a server alarm: null); removes the rest.
    // True when something was removed.
    bool Prune(const std::string* serverAlarmLabel);
    // Prints the document and replaces the file; false without a document or
    // when the write failed (logged by the writer).
    bool Write();

    // The boards listed now: one not recorded yet is recorded as present
    // (changed set), one marked missing is marked present again (changed
    // set) and returned: its "found back" event is due.
    std::vector<std::string> SeeBoards(const std::vector<std::string>& serials, bool& changed);
    // Every recorded board that is not listed and not yet marked missing is
    // marked so and returned: its "not found" event is due.
    std::vector<std::string> MarkMissing(const std::vector<std::string>& listedSerials);
    // Every recorded board, in the file's order.
    std::vector<RecordedBoard> RecordedBoards() const;

private:
    CAlarmStateFile m_file;
};
