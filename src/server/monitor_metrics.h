#pragma once
// The metrics of a running monitor: started when the settings name an
// endpoint ("METRICS=ADDRESS:PORT" in quorixvigilux.conf; off without it).

#include <memory>

#include "base/settings_map.h"
#include "server/metrics_listener.h"

class CAlarm_Server;

// Null when METRICS is not set or the listener cannot start (logged). The
// server must outlive the listener; each request copies the alarm states
// (TakeAlarmStates) and writes only after the copy.
std::unique_ptr<CMetricsListener> StartMonitorMetrics(const SettingsMap& settings, CAlarm_Server& server);
