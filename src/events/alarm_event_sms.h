#pragma once
// The SMS sink: part of the configuration format (an "sms" element with a
// "label", which alarms may name), but it sends nothing. Load is the base
// one: "label" only, other attributes are ignored.

#include "events/alarm_event.h"

class CAlarmEvent_SMS : public CAlarmEvent {
public:
    // Sends nothing; false.
    bool Fire(const std::string& siteName, const std::string& source, const std::string& timeText,
              const CAlarmConfig& alarm, const std::string& message) override;
    std::unique_ptr<CAlarmEvent> Clone() const override;
    std::string TypeName() const override;
};
