/*
 * Stub sink: Fire ignores every argument and returns false, Clone copies the whole object, and
 * TypeName gives "sms".
 */
#include "events/alarm_event_sms.h"

bool CAlarmEvent_SMS::Fire(const std::string&, const std::string&, const std::string&, const CAlarmConfig&,
                           const std::string&) {
    return false;
}

std::unique_ptr<CAlarmEvent> CAlarmEvent_SMS::Clone() const { return std::make_unique<CAlarmEvent_SMS>(*this); }

std::string CAlarmEvent_SMS::TypeName() const { return "sms"; }
