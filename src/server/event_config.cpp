// The event sinks of the "alarmevent" element of "config.qxas", and the
// binding of an alarm's "events" list to clones of them.

#include <algorithm>

#include <tinyxml2.h>

#include "alarms/alarm_config.h"
#include "base/log.h"
#include "events/event_sink_factory.h"
#include "events/mail_settings.h"
#include "server/config_names.h"
#include "server/config_store.h"

bool CConfigStore::ParseEvents(std::string* problem) {
    Log(2, "Parse events file");
    // The old sinks are dropped before any check, so a failed parse leaves no sinks at all rather
    // than the previous set.
    m_events.clear();
    std::string logDirectory = SettingOf("LOG");
    // The log directory given to each sink falls back to RUN when LOG is unset. CFG and at least
    // one of LOG or RUN must be set.
    if (logDirectory.empty()) logDirectory = SettingOf("RUN");
    if (SettingOf("CFG").empty() || logDirectory.empty()) {
        LogError("CAlarm_Server No Cfg directory");
        if (problem) *problem = "no CFG directory is set";
        return false;
    }
    const tinyxml2::XMLDocument* document;
    std::string path;
    if (m_file.ReadDocument(document, path, problem) != CConfigFile::Read::Ok) {
        LogError("CAlarm_Server Failed to open event file '%s'", path.c_str());
        return false;
    }
    const tinyxml2::XMLElement* events = document->RootElement()->FirstChildElement(kEventsElement);
    if (!events) {
        LogError("CAlarm_Server Invalid root element in file '%s'", path.c_str());
        if (problem)
            *problem = StringFormat("the configuration '%s' has no '%s' element (its event sinks)", path.c_str(),
                                    kEventsElement);
        return false;
    }
    // The SMTP account is read from the events element itself. Each of its child elements then
    // becomes at most one sink.
    ApplySmtpSettings(events);
    for (const tinyxml2::XMLElement* element = events->FirstChildElement(); element;
         element = element->NextSiblingElement()) {
        // The child's element name picks the sink kind. An unknown name, or a sink whose Load
        // fails, is skipped with a level-2 line. The parse still returns true, even when no sink
        // survives.
        std::unique_ptr<CAlarmEvent> sink = NewEventSink(element->Name(), logDirectory);
        if (!sink) {
            Log(2, "CAlarm_Server Invalid child element type in file '%s'", path.c_str());
            continue;
        }
        if (!sink->Load(*element)) {
            const char* label = element->Attribute("label");
            Log(2, "CAlarm_Server Invalid alarm event type '%s' in file '%s'", label ? label : "", path.c_str());
            continue;
        }
        m_events.push_back(std::move(sink));
    }
    return true;
}

void CConfigStore::BindEvents(CAlarmConfig& alarm) {
    // Names are matched against sink labels exactly, including case. When two sinks share a label,
    // the first parsed one wins. A name listed twice yields two clones, in the alarm's order.
    for (const std::string& name : alarm.events) {
        const auto sink = std::find_if(m_events.begin(), m_events.end(),
                                       [&name](const auto& each) { return each->label == name; });
        if (sink != m_events.end()) {
            // Each alarm gets its own clone, so no two alarms share one sink object.
            alarm.sinks.push_back(MakeAlarmEventPtr((*sink)->Clone()));
        } else if (!name.empty()) {
            // The alarm still fires the sinks that exist; the user learns why
            // one of them stays silent.
            Log(2, "CAlarm_Server: alarm '%s' names the event sink '%s', which is not defined", alarm.label.c_str(),
                name.c_str());
        }
    }
}
