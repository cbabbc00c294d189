#pragma once
// The alarm model's view of an event sink. CAlarmEvent belongs to the event
// sinks, which read the alarm; the alarm in turn owns clones of the sinks it
// names. To keep that tie from making the alarm model depend on the sinks,
// the alarm only holds its clones: each comes with its deleter, supplied by
// the code that made the clone and knows the sink's type.

#include <memory>

class CAlarmEvent;

using AlarmEventDeleter = void (*)(CAlarmEvent*);
using AlarmEventPtr = std::unique_ptr<CAlarmEvent, AlarmEventDeleter>;
