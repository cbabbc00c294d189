/*
 * Encodes a monitor's alarm-state snapshot into pages of records, and gathers such pages back into
 * an AlarmStates. CRecord builds one record's bytes: a kind byte, a field-count byte, then text
 * fields that each carry a 16-bit length. CPager packs whole records into pages whose first byte
 * holds the flags, and starts a new page when a record would push the current one past pageMax.
 * CAlarmStatesReader::AddPage walks each page's records, checking every head and field against the
 * page length, and passes them to AddRecord, which fills m_states. After a bad page, or after the
 * last-page flag, the reader takes no more pages.
 */
#include "bus/alarm_states.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

// Bit 0 of a page's first byte, set only on the final page.
constexpr unsigned char kLastPage = 1;
constexpr size_t kRecordHead = 2;
constexpr size_t kFieldHead = 2;

// One record, its bytes written as the fields come.
class CRecord {
public:
    explicit CRecord(char kind) {
        m_bytes.reserve(128);
        m_bytes += kind;
        m_bytes += '\0';  // the field count, set as fields come
    }
    void Text(std::string_view text) {
        // Cutting to kAlarmStatesFieldMax keeps the length within 16 bits. A 70000-byte label
        // becomes 1024 bytes.
        text = text.substr(0, kAlarmStatesFieldMax);
        // The length is written least significant byte first: 1024 is written as the bytes 0x00,
        // 0x04.
        m_bytes += static_cast<char>(text.size() & 0xFF);
        m_bytes += static_cast<char>(text.size() >> 8);
        m_bytes.append(text);
        // Byte 1 holds the field count and goes up by one for each field added.
        ++m_bytes[1];
    }
    void Flag(bool value) { Text(value ? "1" : "0"); }
    void Number(int64_t value) {
        char text[24];
        // The count that snprintf returns sets the view length, so -5 becomes the two-byte field
        // "-5".
        Text(std::string_view(text, static_cast<size_t>(std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value)))));
    }
    void Count(uint64_t value) {
        char text[24];
        Text(std::string_view(text, static_cast<size_t>(std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value)))));
    }
    void Real(double value) {
        char text[40];
        // Seventeen significant digits let strtod read back the same double.
        Text(std::string_view(text, static_cast<size_t>(std::snprintf(text, sizeof text, "%.17g", value))));
    }
    size_t Size() const { return m_bytes.size(); }
    void AppendTo(std::vector<unsigned char>& page) const { page.insert(page.end(), m_bytes.begin(), m_bytes.end()); }

private:
    std::string m_bytes;
};

// The field order here must match the indices 0 to 9 that ReadAlarm reads.
CRecord AlarmRecord(char kind, const AlarmStateRecord& alarm) {
    CRecord record(kind);
    record.Text(alarm.label);
    record.Text(alarm.variable);
    record.Flag(alarm.active);
    record.Text(alarm.since);
    record.Text(alarm.value);
    record.Number(alarm.windowStarts);
    record.Number(alarm.windowMissed);
    record.Count(alarm.startsTotal);
    record.Count(alarm.missedTotal);
    record.Flag(alarm.enabled);
    return record;
}

class CPager {
public:
    explicit CPager(size_t pageMax) : m_pageMax(pageMax) { Open(); }
    void Add(const CRecord& record) {
        // A new page opens only when the record would overflow the current page and that page
        // holds more than its flag byte. With pageMax 200, a page at 150 bytes and a record of 60
        // make 210, so the record goes onto a new page. A record larger than pageMax goes onto its
        // own page.
        if (m_pages.back().size() + record.Size() > m_pageMax && m_pages.back().size() > 1) Open();
        record.AppendTo(m_pages.back());
    }
    std::vector<std::vector<unsigned char>> Finish() {
        // Earlier pages keep the 0 that Open wrote, so only the last page carries the flag.
        m_pages.back()[0] = kLastPage;
        return std::move(m_pages);
    }

private:
    void Open() {
        m_pages.emplace_back();
        m_pages.back().reserve(m_pageMax);
        // The flags byte, 0 until Finish marks the last page.
        m_pages.back().push_back(0);
    }
    size_t m_pageMax;
    std::vector<std::vector<unsigned char>> m_pages;
};

bool Flag(const std::string& text) {
    // Any text other than "1" reads as false, including a missing field.
    return text == "1";
}

int64_t Number(const std::string& text) {
    // Empty or non-numeric text reads as 0.
    return std::strtoll(text.c_str(), nullptr, 10);
}

uint64_t Count(const std::string& text) {
    return std::strtoull(text.c_str(), nullptr, 10);
}

// Missing trailing fields read as empty: a record from an older monitor.
const std::string& Field(const std::vector<std::string>& fields, size_t index) {
    static const std::string empty;
    // The static empty string gives a reference that stays valid after the call returns.
    return index < fields.size() ? fields[index] : empty;
}

AlarmStateRecord ReadAlarm(const std::vector<std::string>& fields) {
    AlarmStateRecord alarm;
    alarm.label = Field(fields, 0);
    alarm.variable = Field(fields, 1);
    alarm.active = Flag(Field(fields, 2));
    alarm.since = Field(fields, 3);
    alarm.value = Field(fields, 4);
    alarm.windowStarts = Number(Field(fields, 5));
    alarm.windowMissed = Number(Field(fields, 6));
    alarm.startsTotal = Count(Field(fields, 7));
    alarm.missedTotal = Count(Field(fields, 8));
    // Only "0" disables, so a missing field reads as enabled, matching the field's default.
    alarm.enabled = Field(fields, 9) != "0";
    return alarm;
}

}  // namespace

std::vector<std::vector<unsigned char>> EncodeAlarmStates(const AlarmStates& states, size_t pageMax) {
    CPager pager(pageMax);
    // The monitor record is always the first record of the first page.
    CRecord monitor('M');
    monitor.Flag(states.linkUp);
    monitor.Text(states.site);
    pager.Add(monitor);
    if (states.serverAlarm) pager.Add(AlarmRecord('S', *states.serverAlarm));
    for (const BoardStateRecord& board : states.boards) {
        CRecord record('B');
        record.Text(board.serial);
        record.Text(board.address);
        record.Text(board.boardType);
        record.Flag(board.connected);
        record.Flag(board.present);
        pager.Add(record);
        // Each board's alarms follow it directly, because the reader attaches every 'A' record to
        // the last board it read.
        for (const AlarmStateRecord& alarm : board.alarms) pager.Add(AlarmRecord('A', alarm));
    }
    for (const StatusFigure& figure : states.figures) {
        CRecord record('F');
        record.Text(figure.name);
        record.Real(figure.value);
        pager.Add(record);
    }
    return pager.Finish();
}

CAlarmStatesReader::Status CAlarmStatesReader::AddPage(const unsigned char* payload, size_t length) {
    // The page count goes up only for pages that pass the earlier checks. The page after kMaxPages
    // marks the reader failed.
    if (m_failed || m_done || length < 1 || ++m_pages > kMaxPages) {
        m_failed = true;
        return Status::Bad;
    }
    // Byte 0 is the flags byte, so records start at byte 1.
    size_t at = 1;
    while (at < length) {
        // Each check compares what is left (length - at) and never adds to at. at stays at or
        // below length, so the subtraction cannot wrap.
        if (length - at < kRecordHead) return m_failed = true, Status::Bad;
        const char kind = static_cast<char>(payload[at]);
        const size_t count = payload[at + 1];
        at += kRecordHead;
        std::vector<std::string> fields;
        fields.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            if (length - at < kFieldHead) return m_failed = true, Status::Bad;
            // For example, the bytes 5, 0 give a field of 5 bytes.
            const size_t size = payload[at] | (static_cast<size_t>(payload[at + 1]) << 8);
            at += kFieldHead;
            if (length - at < size) return m_failed = true, Status::Bad;
            fields.emplace_back(reinterpret_cast<const char*>(payload + at), size);
            at += size;
        }
        // Fields beyond the ones AddRecord knows are kept in fields but never read.
        if (!AddRecord(kind, fields)) return m_failed = true, Status::Bad;
    }
    // The flag is taken only after the whole page has parsed, so a bad page can never end the
    // answer as Done.
    m_done = (payload[0] & kLastPage) != 0;
    return m_done ? Status::Done : Status::More;
}

bool CAlarmStatesReader::AddRecord(char kind, const std::vector<std::string>& fields) {
    switch (kind) {
    case 'M':
        m_states.linkUp = Flag(Field(fields, 0));
        m_states.site = Field(fields, 1);
        return true;
    case 'S':
        m_states.serverAlarm = ReadAlarm(fields);
        return true;
    case 'B': {
        BoardStateRecord board;
        board.serial = Field(fields, 0);
        board.address = Field(fields, 1);
        board.boardType = Field(fields, 2);
        board.connected = Flag(Field(fields, 3));
        board.present = Field(fields, 4) != "0";
        m_states.boards.push_back(std::move(board));
        return true;
    }
    case 'A':
        // An alarm belongs to the board before it.
        if (m_states.boards.empty()) return false;
        m_states.boards.back().alarms.push_back(ReadAlarm(fields));
        return true;
    case 'F':
        // strtod reads a missing or unreadable value as 0.
        m_states.figures.push_back({Field(fields, 0), std::strtod(Field(fields, 1).c_str(), nullptr)});
        return true;
    default:
        // Unknown kinds are accepted and dropped, so a page from a later monitor still reads.
        return true;
    }
}
