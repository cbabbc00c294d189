/*
 * Defines the set's special members here, where CAlarmConfig is complete, so its unique_ptr
 * members can delete it.
 */
#include "boards/board_alarm_set.h"

#include "alarms/alarm_config.h"

BoardAlarmSet::BoardAlarmSet() = default;
BoardAlarmSet::~BoardAlarmSet() = default;
BoardAlarmSet::BoardAlarmSet(BoardAlarmSet&&) noexcept = default;
BoardAlarmSet& BoardAlarmSet::operator=(BoardAlarmSet&&) noexcept = default;
