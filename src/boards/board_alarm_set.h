#pragma once
// A board's alarms as its host hands them over, finished: loaded from the
// board's configuration, bound to their catalogue variables and to clones of
// the event sinks they name (the device server's log of the board attached
// to the mails), with the site name their events carry. The board installs
// them itself (CAlarm_Board::InstallAlarms): it restores their states from
// its own state file and feeds them. Nothing in the set points back into the
// host but the catalogue variables, which live as long as the host.

#include <memory>
#include <string>
#include <vector>

class CAlarmConfig;

struct BoardAlarmSet {
    std::vector<std::unique_ptr<CAlarmConfig>> alarms;
    std::string siteName;

    BoardAlarmSet();
    ~BoardAlarmSet();
    BoardAlarmSet(BoardAlarmSet&&) noexcept;
    BoardAlarmSet& operator=(BoardAlarmSet&&) noexcept;
};

// What the host reads of a board to find and complete its alarms: the
// serial names its element ("SN" + serial); the types find the process of
// alarms written by older versions.
struct BoardIdentity {
    std::string serial;
    std::string boardType;
    std::string processType;
};
