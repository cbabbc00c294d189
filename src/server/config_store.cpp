/*
 * Keeps the settings and releases the loaded sinks and catalogue. SetSettings replaces the whole
 * map and points the configuration file at CFG, which is empty when CFG is unset.
 */
#include "server/config_store.h"

#include "alarms/alarm_config.h"
#include "events/alarm_event.h"

CConfigStore::CConfigStore(std::function<void()> written) : m_file(std::move(written)) {}

CConfigStore::~CConfigStore() = default;

void CConfigStore::SetSettings(const SettingsMap& settings) {
    m_settings = settings;
    m_file.SetDirectory(SettingOf("CFG"));
}

std::string CConfigStore::SettingOf(const char* key) const {
    const auto found = m_settings.find(key);
    return found == m_settings.end() ? std::string() : found->second;
}

void CConfigStore::Clear() {
    m_events.clear();
    m_processes.clear();
}
