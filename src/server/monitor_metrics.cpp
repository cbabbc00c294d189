/*
 * Starts the metrics listener when METRICS names an endpoint. At every request, its source gathers
 * a fresh copy of the alarm states, the sinks' failure counts, the version text and the process
 * usage, and turns them into metrics text.
 */
#include "server/monitor_metrics.h"

#include "base/log.h"
#include "bus/message_codes.h"
#include "events/event_failures.h"
#include "platform/process_usage.h"
#include "server/alarm_server.h"
#include "server/metrics_text.h"

namespace {

constexpr const char* kMetricsKey = "METRICS";

std::string VersionText() {
    // The top byte is the major number, the next byte the minor, and the low 16 bits the patch:
    // 0x01030006 gives "1.3.6".
    return StringFormat("%u.%u.%u", kMonitorVersion >> 24, (kMonitorVersion >> 16) & 0xFF, kMonitorVersion & 0xFFFF);
}

}  // namespace

std::unique_ptr<CMetricsListener> StartMonitorMetrics(const SettingsMap& settings, CAlarm_Server& server) {
    const auto endpoint = settings.find(kMetricsKey);
    if (endpoint == settings.end() || endpoint->second.empty()) return nullptr;
    // The listener starts with the monitor: close enough to the process's start.
    const double started = static_cast<double>(NowMilliseconds()) / 1000.0;
    // The source captures the server by reference and the start time by value. It runs on the
    // listener's worker threads, one call per GET of /metrics.
    return CMetricsListener::Start(endpoint->second, [&server, started]() {
        MetricsInput input;
        input.states = server.TakeAlarmStates();
        input.eventFailures = EventFailureCounts();
        input.version = VersionText();
        ProcessUsage usage;
        ReadProcessUsage(usage);
        input.process = {usage.cpuSeconds, static_cast<double>(usage.residentBytes),
                         static_cast<double>(usage.virtualBytes), static_cast<double>(usage.openFiles), started};
        return MetricsText(input);
    });
}
