#pragma once
// The code sets of the message bus: message types (header bits 7..3) and the
// command codes each type carries in byte 1. Codes that arrive from a client
// may be anything; the enumerations only name the known ones.

#include <cstdint>

#include "base/version.h"

enum class MessageType : uint8_t {
    Answer = 1,            // MakeAnswer: a request the monitor does not support
    Client = 11,           // client command, its reply, and notifications
    ConnectionClosed = 12, // the pipe layer dropped a connection
    Internal = 13,         // the monitor's own threads, sender tag 0
    Service = 14,          // command-line runs of the program (CMsgServiceVigilux)
};

// Type 11 from a client to the monitor.
enum class ClientCommand : uint8_t {
    ReloadWithEvents = 11,
    ReloadWithoutEvents = 12,
    Unsupported = 13,
    Disconnect = 14,
    Stop = 15,
    TestMail = 16,  // payload: the XML text of a "mail" element
    LinkState = 17, // reply payload: 1 byte, 1 when the monitor runs its link
    Version = 18,   // reply payload: kMonitorVersion, least significant byte first
    AlarmStates = 19, // reply: one or more pages, the last one marked (bus/alarm_states.h)
};

// Type 11 from the monitor to its clients, unasked.
enum class Notification : uint8_t {
    ServiceReload = 11,   // a command-line run made the monitor reload
    ConfigChanged = 12,
    AlarmsChanged = 13,
    ServerStopping = 14,
    LinkState = 17,       // payload: 1 byte, 1 up, 0 down
};

// Type 13, posted inside the monitor.
enum class InternalCommand : uint8_t {
    Reconnect = 11,
    AlarmStatesWritten = 12,
    ConfigWritten = 13,
};

// Type 14.
enum class ServiceCommand : uint8_t {
    Reload = 11,
};

// Answer codes of MakeAnswer.
constexpr uint16_t kAnswerUnsupported = 1;
// The monitor cannot take the request now (too many long answers on their
// way); the client may ask again later.
constexpr uint16_t kAnswerBusy = 2;

// The version the monitor reports to command 18: 0x01030006 for 1.3.6.
constexpr uint32_t kMonitorVersion = static_cast<uint32_t>(kVersionMajor) << 24 |
                                     static_cast<uint32_t>(kVersionMinor) << 16 | static_cast<uint32_t>(kVersionPatch);

template <typename Code>
constexpr uint8_t CodeByte(Code code) {
    return static_cast<uint8_t>(code);
}
