#pragma once
// An event sink: what an alarm does when it starts or ends (a line in an
// alarm log, an e-mail, an SMS). The alarm server loads one sink per element
// of the "alarmevent" section and owns it; every alarm holds its own clones
// of the sinks its "events" list names (as AlarmEventPtr, see
// alarms/alarm_event_fwd.h) and fires them in list order.
//
// Fire runs on the thread of the alarm's owner (a board worker or the alarm
// server thread). Sinks take no lock; a clone belongs to one alarm.

#include <memory>
#include <string>

#include "alarms/alarm_event_fwd.h"

namespace tinyxml2 {
class XMLElement;
}

class CAlarmConfig;

class CAlarmEvent {
public:
    CAlarmEvent() = default;
    virtual ~CAlarmEvent();

    // Reads "label"; false when it is missing. A false result means the
    // element is rejected: the caller logs it and drops the sink.
    virtual bool Load(const tinyxml2::XMLElement& element);
    // siteName: the server alarm's label, or empty. source: the board's
    // serial, or the server alarm's label for the server alarm. timeText:
    // local time of the change ("%Y/%m/%d %H:%M:%S"). message: empty for
    // board alarms, the device-server event text for the server alarm.
    // True when the sink did its work; the caller does not act on it.
    virtual bool Fire(const std::string& siteName, const std::string& source, const std::string& timeText,
                      const CAlarmConfig& alarm, const std::string& message) = 0;
    // A copy for one alarm, as far as the kind says (see each sink).
    virtual std::unique_ptr<CAlarmEvent> Clone() const = 0;
    // Writes "label" into the element; true.
    virtual bool Save(tinyxml2::XMLElement& element) const;
    // The element name of the kind: "log", "mail" or "sms".
    virtual std::string TypeName() const = 0;

    // Hands the sink a file to attach to what it sends: the device server's
    // log of the alarm's source, given when the owner binds its alarms. Only
    // the mail sink uses it (see CAlarmEvent_Mail::attachments); the others
    // ignore it.
    virtual void AddAttachment(const std::string& path);

    std::string label;

protected:
    CAlarmEvent(const CAlarmEvent&) = default;
    CAlarmEvent& operator=(const CAlarmEvent&) = default;
};

// Wraps a clone for an alarm's sink list; the deleter deletes through the
// virtual destructor, so the alarm model needs no sink types. A null event
// gives a null pointer.
AlarmEventPtr MakeAlarmEventPtr(std::unique_ptr<CAlarmEvent> event);
