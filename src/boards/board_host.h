#pragma once
// What a board worker needs from the object that owns it (the alarm server):
// its configuration, the bindings of its alarms to the variables catalogue
// and to the event sinks, the site name for the events it fires, where the
// device server keeps the board's log file, and the owner's message queue.
//
// Lock order: the host's lock comes before a board's alarms lock. The host
// calls into a board while holding its own lock (loading and binding the
// board's alarms), so a board never calls its host while it holds its alarms
// lock.

#include <string>

#include "bus/message_codes.h"

class CAlarm_Board;
class CAlarmConfig;

class CBoardHost {
public:
    // Replaces the board's alarms with those of its configuration element
    // (made empty when the board has none yet) and restores their states
    // from the board's state file.
    virtual bool LoadBoardConfig(CAlarm_Board& board) = 0;
    // Attaches the alarm to its catalogue variable; false when it has none.
    virtual bool BindAlarmVar(CAlarmConfig& alarm) = 0;
    // Gives the alarm clones of the event sinks its "events" list names.
    virtual void BindAlarmEvents(CAlarmConfig& alarm) = 0;
    // The site name handed to every event: the label of the host's own alarm,
    // empty when it has none.
    virtual std::string SiteName() = 0;
    // The directory of the device server's log files ("LOG" of the directory
    // settings); empty when it is not set.
    virtual std::string DeviceLogDirectory() = 0;
    // Posts an internal command (sender tag 0) into the host's message queue.
    virtual bool PostInternal(InternalCommand command) = 0;

protected:
    ~CBoardHost() = default;
};
