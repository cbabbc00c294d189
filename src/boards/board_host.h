#pragma once
// What a board worker needs from the object that owns it (the alarm server):
// its alarms, finished, and the owner's message queue.
//
// The host never calls back into a board while it serves one of these
// calls: a board's alarms are handed over as a value that the board installs
// itself, so neither side needs the other's lock (nor a recursive one).

#include "boards/board_alarm_set.h"
#include "bus/message_codes.h"

class CBoardHost {
public:
    // The board's alarms from its configuration element (made empty when the
    // board has none yet), bound and ready to install. False, with an empty
    // set, when the configuration cannot be read or the serial cannot name
    // an element.
    virtual bool LoadBoardAlarms(const BoardIdentity& board, BoardAlarmSet& set) = 0;
    // Posts an internal command (sender tag 0) into the host's message queue.
    virtual bool PostInternal(InternalCommand command) = 0;

protected:
    ~CBoardHost() = default;
};
