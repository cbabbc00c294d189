#pragma once
// The framing of messages on the pipe, used by both ends: a record of exactly
// 4 bytes with the message length (unsigned, least significant byte first),
// then the message bytes in records of at most 1024 bytes. A zero length is
// followed by nothing. No other header, checksum or terminator.
//
// The reader never trusts the length further than maxLength: a larger
// announcement is refused before anything is allocated. These functions log
// nothing; each caller words its own failures.

#include <cstdint>
#include <vector>

#include "platform/local_socket.h"

constexpr uint32_t kFrameLengthSize = 4;
constexpr uint32_t kFrameRecordSize = 1024;
// The largest message either end sends or accepts: what the 16-bit record
// length of CBuffer_Queue can carry.
constexpr uint32_t kMaxMessageSize = 65535;

enum class FrameStatus {
    Ok,
    Closed,          // the peer went away between messages
    Stopped,         // the stop event was set
    TimedOut,        // nothing arrived within the first wait
    BadLengthRecord, // the first record was not 4 bytes (length = its size)
    TooLarge,        // the announced length is over maxLength (length = it)
    LengthError,     // the length record could not be read or written
    DataError,       // the bytes could not be read or written, or the peer
                     // closed, stalled or sent a wrong record mid-message
};

struct FrameResult {
    FrameStatus status = FrameStatus::Ok;
    int error = 0;       // system error code for LengthError and DataError
    uint32_t length = 0; // see FrameStatus
};

// Writes one message. Each record waits at most timeoutMs for room; a peer
// that does not read long enough gives LengthError or DataError with
// SystemErrorKind::TimedOut, and the pipe is then out of step: the caller drops it.
FrameResult WriteFrame(CLocalSocket& socket, const unsigned char* bytes, uint32_t length, int timeoutMs);

// Reads one message into message. The length record is awaited for at most
// firstWaitMs (-1: no limit); every later record for at most recordWaitMs.
// stop may be null.
FrameResult ReadFrame(CLocalSocket& socket, const CStopEvent* stop, uint32_t maxLength, int firstWaitMs,
                      int recordWaitMs, std::vector<unsigned char>& message);
