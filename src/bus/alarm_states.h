#pragma once
// The answer to client command 19 (alarm states): the state of every alarm
// of the monitor, as the monitor holds it at one moment, and its form on the
// bus. The answer is paged, because a monitor of many boards says more than
// one message can hold:
//
//   each page: a type-11 message with command 19; payload byte 0 holds the
//   flags (bit 0: this is the last page), then whole records, never split
//   across pages. A record is its kind (1 byte), its field count (1 byte),
//   then each field as a 16-bit length (least significant byte first) and
//   that many bytes of text. Numbers and flags are decimal text ("1" = yes).
//
//   'M' monitor:      link up, site name
//   'S' server alarm: the alarm fields below
//   'B' board:        serial, address, board type, worker connected, present
//   'A' alarm of the board before it: label, variable, active, since, value,
//                     starts in the rate-limit window, missed in the window,
//                     starts since the monitor started, missed since then,
//                     enabled
//   'F' figure:       name, value (extra figures, such as a mail outbox)
//
// Readers skip kinds they do not know and fields beyond those they know, so
// later monitors may add both.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AlarmStateRecord {
    std::string label;
    std::string variable;
    bool active = false;   // in alarm now
    bool enabled = true;
    std::string since;     // local time text of the last change of state; "" when unknown
    std::string value;     // the value last reported
    int64_t windowStarts = 0;
    int64_t windowMissed = 0;
    uint64_t startsTotal = 0;  // since the monitor (re)loaded the alarm
    uint64_t missedTotal = 0;
};

struct BoardStateRecord {
    std::string serial;
    std::string address;
    std::string boardType;
    bool connected = false;  // its worker is logged in to the device server
    bool present = true;     // the device server lists it
    std::vector<AlarmStateRecord> alarms;
};

struct StatusFigure {
    std::string name;  // lower case, digits and '_'
    double value = 0;
};

struct AlarmStates {
    bool linkUp = false;
    std::string site;
    std::optional<AlarmStateRecord> serverAlarm;
    std::vector<BoardStateRecord> boards;
    std::vector<StatusFigure> figures;
};

// The largest page payload: a page with its header and command byte fits
// through the monitor's queue as any client message does.
constexpr size_t kAlarmStatesPageMax = 65525;
// Text fields are cut to this many bytes (values come from the devices).
constexpr size_t kAlarmStatesFieldMax = 1024;

// The pages' payloads, in order; the last one carries the last-page flag.
// pageMax is for tests; records are never split, so it must hold one record.
std::vector<std::vector<unsigned char>> EncodeAlarmStates(const AlarmStates& states,
                                                          size_t pageMax = kAlarmStatesPageMax);

// Gathers the pages of one answer.
class CAlarmStatesReader {
public:
    enum class Status { More, Done, Bad };
    // One page's payload. Bad for a page that breaks the format (nothing
    // more is taken after it) or more pages than kMaxPages.
    Status AddPage(const unsigned char* payload, size_t length);
    const AlarmStates& States() const { return m_states; }

    // Bounds what a reader keeps: 1024 pages of 64 KiB.
    static constexpr size_t kMaxPages = 1024;

private:
    bool AddRecord(char kind, const std::vector<std::string>& fields);

    AlarmStates m_states;
    size_t m_pages = 0;
    bool m_failed = false;
    bool m_done = false;
};
