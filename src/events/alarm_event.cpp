/*
 * Gives the base sink its label handling: Load requires "label", Save writes it back, and
 * AddAttachment ignores the path. MakeAlarmEventPtr hands ownership to an AlarmEventPtr with a
 * deleter defined here.
 */
#include "events/alarm_event.h"

#include <tinyxml2.h>

CAlarmEvent::~CAlarmEvent() = default;

bool CAlarmEvent::Load(const tinyxml2::XMLElement& element) {
    const char* text = element.Attribute("label");
    if (!text)
        return false;
    label = text;
    return true;
}

bool CAlarmEvent::Save(tinyxml2::XMLElement& element) const {
    element.SetAttribute("label", label.c_str());
    return true;
}

void CAlarmEvent::AddAttachment(const std::string&) {}

namespace {
void DeleteAlarmEvent(CAlarmEvent* event) { delete event; }
}  // namespace

AlarmEventPtr MakeAlarmEventPtr(std::unique_ptr<CAlarmEvent> event) {
    return AlarmEventPtr(event.release(), &DeleteAlarmEvent);
}
