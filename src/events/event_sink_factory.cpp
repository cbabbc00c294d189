/*
 * Maps an element name to a new sink by exact, case-sensitive comparison; only the log sink is
 * given the log directory.
 */
#include "events/event_sink_factory.h"

#include <cstring>

#include "events/alarm_event_log.h"
#include "events/alarm_event_mail.h"
#include "events/alarm_event_sms.h"

std::unique_ptr<CAlarmEvent> NewEventSink(const char* kind, const std::string& logDirectory) {
    if (std::strcmp(kind, "log") == 0) return std::make_unique<CAlarmEvent_Log>(logDirectory);
    if (std::strcmp(kind, "mail") == 0) return std::make_unique<CAlarmEvent_Mail>();
    if (std::strcmp(kind, "sms") == 0) return std::make_unique<CAlarmEvent_SMS>();
    // Any other name, including "Log" or "email", gives null.
    return nullptr;
}
