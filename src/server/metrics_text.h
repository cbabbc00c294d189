#pragma once
// The monitor's metrics in the Prometheus text exposition format (version
// 0.0.4): the alarm states of one moment, the events the sinks could not
// deliver, the build and the process. Pure text making; the caller takes
// the figures (without holding any board while it writes the text out).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bus/alarm_states.h"

struct ProcessFigures {
    double cpuSeconds = 0;
    double residentBytes = 0;
    double virtualBytes = 0;
    double openFiles = 0;
    double startTimeSeconds = 0;  // since 1970, UTC
};

struct MetricsInput {
    AlarmStates states;
    std::vector<std::pair<std::string, uint64_t>> eventFailures;  // sink label, count
    std::string version;
    ProcessFigures process;
};

// The media type the text is served with.
constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string MetricsText(const MetricsInput& input);
