/*
 * Builds the Prometheus text for one scrape. The enabled alarms and their label sets are gathered
 * once and reused by the three alarm families, and the board label sets are reused by the two
 * board families. Each family writes its HELP and TYPE lines immediately before its samples. The
 * output buffer is reserved up front from the alarm, label and board counts. Label values are
 * escaped, figure names are cut down to allowed characters, and numbers are written with to_chars,
 * so the text does not depend on the locale.
 */
#include "server/metrics_text.h"

#include <charconv>
#include <cmath>

namespace {

// A label value: backslash, double quote and line feed escaped.
void AppendEscaped(std::string& text, const std::string& value) {
    // One character is handled at a time: a"b becomes a\"b, and a line feed becomes backslash plus
    // n. Any other character, control or multi-byte, passes through as is.
    for (char c : value) {
        if (c == '\\') text += "\\\\";
        else if (c == '"') text += "\\\"";
        else if (c == '\n') text += "\\n";
        else text += c;
    }
}

void AppendNumber(std::string& text, double value) {
    // NaN and the infinities are spelled as the format names them. Finite values take to_chars'
    // shortest round-trip form, so 0.5 gives "0.5" and 1e21 gives "1e+21". 40 bytes hold any such
    // double.
    if (std::isnan(value)) {
        text += "NaN";
    } else if (std::isinf(value)) {
        text += value > 0 ? "+Inf" : "-Inf";
    } else {
        char digits[40];
        const auto result = std::to_chars(digits, digits + sizeof digits, value);
        text.append(digits, result.ptr);
    }
}

void AppendCount(std::string& text, uint64_t value) {
    // 24 bytes hold the largest uint64_t, which has 20 digits.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, result.ptr);
}

// A name made of the characters a metric name allows.
std::string MetricName(const std::string& name) {
    std::string text;
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        // Each byte outside [A-Za-z0-9_] is replaced one for one, so "cpu.load %" becomes
        // "cpu_load__". Each byte of a multi-byte character becomes its own "_".
        text += allowed ? c : '_';
    }
    return text;
}

// "{name="value",...}" for label names and values in turn.
std::string LabelSet(std::initializer_list<std::pair<const char*, const std::string*>> labels) {
    std::string text = "{";
    for (const auto& [name, value] : labels) {
        // A size above 1 means a pair is already written, so commas go only between pairs. An
        // empty list gives "{}", and {site "A", board ""} gives {site="A",board=""}.
        if (text.size() > 1) text += ',';
        text += name;
        text += "=\"";
        // value is dereferenced here, so each pointed-to string only has to live for this call.
        AppendEscaped(text, *value);
        text += '"';
    }
    return text + "}";
}

class CExposition {
public:
    explicit CExposition(size_t expected) { m_text.reserve(expected); }
    // Every sample of a family follows its HELP and TYPE lines at once.
    void Family(const std::string& name, const char* type, const char* help) {
        // "# HELP name help" and "# TYPE name type", each on its own line. help is written
        // unescaped.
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
    // labels: a LabelSet, or "" for none.
    void Sample(const std::string& name, const std::string& labels, double value) {
        Start(name, labels);
        AppendNumber(m_text, value);
        m_text += '\n';
    }
    void Count(const std::string& name, const std::string& labels, uint64_t value) {
        Start(name, labels);
        AppendCount(m_text, value);
        m_text += '\n';
    }
    // Moves the text out and leaves the exposition empty, so it is taken once, after the last
    // sample.
    std::string Take() { return std::move(m_text); }

private:
    void Start(const std::string& name, const std::string& labels) {
        m_text += name;
        m_text += labels;
        m_text += ' ';
    }
    std::string m_text;
};

struct LabelledAlarm {
    std::string labels;
    const AlarmStateRecord* alarm;
};

// Every enabled alarm with its label set, the site's own first.
std::vector<LabelledAlarm> EnabledAlarms(const AlarmStates& states) {
    // The server alarm gets empty board and serial labels, so its series carry the same four label
    // names as the board alarms' series.
    static const std::string none;
    std::vector<LabelledAlarm> alarms;
    // Disabled alarms, and a server alarm that is absent or disabled, get no series in any alarm
    // family.
    if (states.serverAlarm && states.serverAlarm->enabled)
        alarms.push_back({LabelSet({{"site", &states.site}, {"board", &none}, {"serial", &none},
                                    {"alarm", &states.serverAlarm->label}}),
                          &*states.serverAlarm});
    for (const BoardStateRecord& board : states.boards)
        for (const AlarmStateRecord& alarm : board.alarms)
            if (alarm.enabled)
                alarms.push_back({LabelSet({{"site", &states.site}, {"board", &board.address},
                                            {"serial", &board.serial}, {"alarm", &alarm.label}}),
                                  &alarm});
    return alarms;
}

}  // namespace

std::string MetricsText(const MetricsInput& input) {
    const AlarmStates& states = input.states;
    // Each entry points into input.states, so the list is valid only while input lives, which
    // covers this call.
    const std::vector<LabelledAlarm> alarms = EnabledAlarms(states);
    size_t labelBytes = 0;
    for (const LabelledAlarm& alarm : alarms) labelBytes += alarm.labels.size();
    // Each alarm writes three lines of its labels plus about 40 bytes. For 1000 boards of 20
    // alarms with 80-byte label sets: 3 × (1,600,000 + 800,000) + 200,000 + 4096 = 7,404,096
    // bytes.
    CExposition out(3 * (labelBytes + 40 * alarms.size()) + 200 * states.boards.size() + 4096);

    out.Family("quorix_build_info", "gauge", "The monitor's version.");
    out.Sample("quorix_build_info", LabelSet({{"version", &input.version}}), 1);

    const std::string site = LabelSet({{"site", &states.site}});
    out.Family("quorix_device_link_up", "gauge", "1 when the monitor is logged in to the device server.");
    out.Sample("quorix_device_link_up", site, states.linkUp ? 1 : 0);

    std::vector<std::string> boardLabels;
    boardLabels.reserve(states.boards.size());
    // Computed once per board and reused by the connected and present families.
    for (const BoardStateRecord& board : states.boards)
        boardLabels.push_back(LabelSet({{"site", &states.site}, {"board", &board.address}, {"serial", &board.serial}}));
    out.Family("quorix_board_connected", "gauge", "1 when the board's worker is logged in to the device server.");
    for (size_t i = 0; i < states.boards.size(); ++i)
        out.Sample("quorix_board_connected", boardLabels[i], states.boards[i].connected ? 1 : 0);
    out.Family("quorix_board_present", "gauge", "1 when the device server lists the board, 0 when it went missing.");
    for (size_t i = 0; i < states.boards.size(); ++i)
        out.Sample("quorix_board_present", boardLabels[i], states.boards[i].present ? 1 : 0);

    out.Family("quorix_alarm_active", "gauge", "1 while the alarm is active (in alarm).");
    for (const LabelledAlarm& alarm : alarms) out.Sample("quorix_alarm_active", alarm.labels, alarm.alarm->active ? 1 : 0);
    out.Family("quorix_alarm_starts_total", "counter", "Alarm starts since the alarm was loaded, suppressed ones too.");
    for (const LabelledAlarm& alarm : alarms) out.Count("quorix_alarm_starts_total", alarm.labels, alarm.alarm->startsTotal);
    out.Family("quorix_alarm_missed_total", "counter", "Alarm starts the rate limit kept from the event sinks.");
    for (const LabelledAlarm& alarm : alarms) out.Count("quorix_alarm_missed_total", alarm.labels, alarm.alarm->missedTotal);

    out.Family("quorix_events_failed_total", "counter",
               "Events a sink could not deliver (alarm log lines not written, mails not sent).");
    // One sample per entry, in the order given. With no entries the family has only its HELP and
    // TYPE lines.
    for (const auto& [sink, count] : input.eventFailures)
        out.Count("quorix_events_failed_total", LabelSet({{"sink", &sink}}), count);

    for (const StatusFigure& figure : states.figures) {
        // Each figure becomes its own single-sample family, with no labels (not even site), named
        // quorix_ plus its cleaned name.
        const std::string name = "quorix_" + MetricName(figure.name);
        out.Family(name, "gauge", "A figure the monitor publishes beside its alarm states.");
        out.Sample(name, "", figure.value);
    }

    const ProcessFigures& process = input.process;
    // These families use the usual unprefixed process_ names of Prometheus clients, so standard
    // dashboards find them.
    out.Family("process_cpu_seconds_total", "counter", "User and system CPU time spent in seconds.");
    out.Sample("process_cpu_seconds_total", "", process.cpuSeconds);
    out.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    out.Sample("process_resident_memory_bytes", "", process.residentBytes);
    out.Family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
    out.Sample("process_virtual_memory_bytes", "", process.virtualBytes);
    out.Family("process_open_fds", "gauge", "Number of open file descriptors.");
    out.Sample("process_open_fds", "", process.openFiles);
    out.Family("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
    out.Sample("process_start_time_seconds", "", process.startTimeSeconds);
    return out.Take();
}
