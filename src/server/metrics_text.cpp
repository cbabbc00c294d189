#include "server/metrics_text.h"

#include <cmath>
#include <cstdio>

namespace {

// A label value: backslash, double quote and line feed escaped.
std::string Escaped(const std::string& value) {
    std::string text;
    text.reserve(value.size());
    for (char c : value) {
        if (c == '\\') text += "\\\\";
        else if (c == '"') text += "\\\"";
        else if (c == '\n') text += "\\n";
        else text += c;
    }
    return text;
}

std::string Number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// A name made of the characters a metric name allows.
std::string MetricName(const std::string& name) {
    std::string text;
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        text += allowed ? c : '_';
    }
    return text;
}

class CExposition {
public:
    // Every sample of a family follows its HELP and TYPE lines at once.
    void Family(const char* name, const char* type, const char* help) {
        m_text += "# HELP ";
        m_text += name;
        m_text += ' ';
        m_text += help;
        m_text += "\n# TYPE ";
        m_text += name;
        m_text += ' ';
        m_text += type;
        m_text += '\n';
    }
    void Sample(const std::string& name, const std::vector<std::pair<const char*, std::string>>& labels,
                double value) {
        m_text += name;
        if (!labels.empty()) {
            m_text += '{';
            for (size_t i = 0; i < labels.size(); ++i) {
                if (i) m_text += ',';
                m_text += labels[i].first;
                m_text += "=\"";
                m_text += Escaped(labels[i].second);
                m_text += '"';
            }
            m_text += '}';
        }
        m_text += ' ';
        m_text += Number(value);
        m_text += '\n';
    }
    std::string Take() { return std::move(m_text); }

private:
    std::string m_text;
};

using Labels = std::vector<std::pair<const char*, std::string>>;

// Calls f(labels, alarm) for every enabled alarm, the site's own first.
template <typename F>
void EachAlarm(const AlarmStates& states, F f) {
    if (states.serverAlarm && states.serverAlarm->enabled)
        f(Labels{{"site", states.site}, {"board", ""}, {"serial", ""}, {"alarm", states.serverAlarm->label}},
          *states.serverAlarm);
    for (const BoardStateRecord& board : states.boards)
        for (const AlarmStateRecord& alarm : board.alarms)
            if (alarm.enabled)
                f(Labels{{"site", states.site}, {"board", board.address}, {"serial", board.serial},
                         {"alarm", alarm.label}},
                  alarm);
}

}  // namespace

std::string MetricsText(const MetricsInput& input) {
    const AlarmStates& states = input.states;
    CExposition out;
    out.Family("quorix_build_info", "gauge", "The monitor's version.");
    out.Sample("quorix_build_info", {{"version", input.version}}, 1);

    out.Family("quorix_device_link_up", "gauge", "1 when the monitor is logged in to the device server.");
    out.Sample("quorix_device_link_up", {{"site", states.site}}, states.linkUp ? 1 : 0);

    out.Family("quorix_board_connected", "gauge", "1 when the board's worker is logged in to the device server.");
    for (const BoardStateRecord& board : states.boards)
        out.Sample("quorix_board_connected", {{"site", states.site}, {"board", board.address}, {"serial", board.serial}},
                   board.connected ? 1 : 0);
    out.Family("quorix_board_present", "gauge", "1 when the device server lists the board, 0 when it went missing.");
    for (const BoardStateRecord& board : states.boards)
        out.Sample("quorix_board_present", {{"site", states.site}, {"board", board.address}, {"serial", board.serial}},
                   board.present ? 1 : 0);

    out.Family("quorix_alarm_active", "gauge", "1 while the alarm is active (in alarm).");
    EachAlarm(states, [&](const Labels& labels, const AlarmStateRecord& alarm) {
        out.Sample("quorix_alarm_active", labels, alarm.active ? 1 : 0);
    });
    out.Family("quorix_alarm_starts_total", "counter", "Alarm starts since the alarm was loaded, suppressed ones too.");
    EachAlarm(states, [&](const Labels& labels, const AlarmStateRecord& alarm) {
        out.Sample("quorix_alarm_starts_total", labels, static_cast<double>(alarm.startsTotal));
    });
    out.Family("quorix_alarm_missed_total", "counter", "Alarm starts the rate limit kept from the event sinks.");
    EachAlarm(states, [&](const Labels& labels, const AlarmStateRecord& alarm) {
        out.Sample("quorix_alarm_missed_total", labels, static_cast<double>(alarm.missedTotal));
    });

    out.Family("quorix_events_failed_total", "counter",
               "Events a sink could not deliver (alarm log lines not written, mails not sent).");
    for (const auto& [sink, count] : input.eventFailures)
        out.Sample("quorix_events_failed_total", {{"sink", sink}}, static_cast<double>(count));

    for (const StatusFigure& figure : states.figures) {
        const std::string name = "quorix_" + MetricName(figure.name);
        out.Family(name.c_str(), "gauge", "A figure the monitor publishes beside its alarm states.");
        out.Sample(name, {}, figure.value);
    }

    const ProcessFigures& process = input.process;
    out.Family("process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.");
    out.Sample("process_cpu_seconds_total", {}, process.cpuSeconds);
    out.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    out.Sample("process_resident_memory_bytes", {}, process.residentBytes);
    out.Family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
    out.Sample("process_virtual_memory_bytes", {}, process.virtualBytes);
    out.Family("process_open_fds", "gauge", "Number of open file descriptors.");
    out.Sample("process_open_fds", {}, process.openFiles);
    out.Family("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
    out.Sample("process_start_time_seconds", {}, process.startTimeSeconds);
    return out.Take();
}
