#pragma once
// Stands in for the alarm server thread until the alarm server itself lands
// (issue 7): it takes its copies of the two settings maps and sleeps until
// its stop request, so the server run's start and stop sequence is complete.

#include "base/condition.h"
#include "base/settings_map.h"
#include "base/thread.h"

class CAlarmServerThread : public CThread {
public:
    CAlarmServerThread();
    ~CAlarmServerThread() override;

    void SetSettings(const SettingsMap& settings) { m_settings = settings; }
    void SetDirectorySettings(const SettingsMap& settings) { m_directorySettings = settings; }
    void RequestStop() override;

protected:
    uint32_t Run() override;

private:
    SettingsMap m_settings;
    SettingsMap m_directorySettings;
    CCondition m_wake;
};
