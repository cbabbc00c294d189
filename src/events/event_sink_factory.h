#pragma once
// A new, unloaded event sink of the kind an element of the "alarmevent"
// section names ("log", "mail", "sms"); null for any other element name.
// logDirectory: where a log sink's relative "file" lies.

#include <memory>
#include <string>

#include "events/alarm_event.h"

std::unique_ptr<CAlarmEvent> NewEventSink(const char* kind, const std::string& logDirectory);
