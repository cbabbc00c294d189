// The operators' view of the monitor: a copy of every alarm's state, taken
// under the locks that guard it and handed out as a finished value, so that
// nobody writes to a client or a socket while a board is held.

#include "base/compact_element.h"

#include "alarms/alarm_config.h"
#include "boards/alarm_board.h"
#include "server/alarm_server.h"

namespace {

AlarmStateRecord CopyAlarm(const CAlarmConfig& alarm) {
    AlarmStateRecord record;
    record.label = alarm.label;
    record.variable = alarm.variable;
    record.active = !alarm.state;
    record.enabled = alarm.enable;
    // The state file's "time" is the last change of state.
    if (alarm.stateElement)
        if (const char* time = alarm.stateElement->Attribute("time")) record.since = time;
    record.value = alarm.currentValue;
    record.windowStarts = alarm.windowCount;
    record.windowMissed = alarm.missedCount;
    record.startsTotal = alarm.startsTotal;
    record.missedTotal = alarm.missedTotal;
    return record;
}

}  // namespace

AlarmStates CAlarm_Server::TakeAlarmStates() {
    AlarmStates states;
    states.linkUp = m_linkState == LinkState::Running;
    {
        CMutexLocker locker(m_lock);
        if (m_serverAlarm) {
            states.site = m_serverAlarm->label;
            states.serverAlarm = CopyAlarm(*m_serverAlarm);
        }
        states.boards.reserve(m_boards.size());
        for (const auto& board : m_boards) {
            BoardStateRecord record;
            record.serial = board->Serial();
            record.address = board->Address();
            record.boardType = board->BoardType();
            record.connected = board->LinkUp();
            {
                CMutexLocker alarmsLocker(board->AlarmsLock());
                record.alarms.reserve(board->Alarms().size());
                for (const auto& alarm : board->Alarms()) record.alarms.push_back(CopyAlarm(*alarm));
            }
            states.boards.push_back(std::move(record));
        }
        // The state file knows every board ever seen: those marked missing
        // have no worker, and those with a worker may be missing no more.
        for (const CServerStateFile::RecordedBoard& recorded : m_stateFile.RecordedBoards()) {
            bool listed = false;
            for (BoardStateRecord& board : states.boards) {
                if (board.serial != recorded.serial) continue;
                board.present = !recorded.missing;
                listed = true;
            }
            if (listed || !recorded.missing) continue;
            BoardStateRecord absent;
            absent.serial = recorded.serial;
            absent.present = false;
            states.boards.push_back(std::move(absent));
        }
    }
    PublishMailOutboxFigures();
    for (auto& [name, value] : m_figures.Copy()) states.figures.push_back({name, value});
    return states;
}
