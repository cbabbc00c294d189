/*
 * Implements both directions of the framing on a CLocalSocket and keeps no state between calls.
 * WriteFrame sends the four-byte length as a record of its own and then the bytes in records of at
 * most kFrameRecordSize. ReadFrame takes one record for the length, checks it against maxLength
 * before sizing the vector, and then gathers records until the announced length is filled. Each
 * socket outcome is mapped to a FrameStatus, carrying a system error code and, where the status
 * defines one, a length.
 */
#include "bus/framing.h"

#include <algorithm>

#include "platform/system_error.h"

namespace {

// Builds the result of a failed step. The length stays 0 unless the status reports one
// (BadLengthRecord, TooLarge or DataError).
FrameResult Failure(FrameStatus status, int error, uint32_t length = 0) {
    return FrameResult{status, error, length};
}

int Code(SystemErrorKind kind) {
    return SystemErrorCode(kind);
}

}  // namespace

FrameResult WriteFrame(CLocalSocket& socket, const unsigned char* bytes, uint32_t length, int timeoutMs) {
    // Byte 0 holds the lowest eight bits, so a length of 3000 (0x0BB8) goes out as B8 0B 00 00.
    const unsigned char header[kFrameLengthSize] = {
        static_cast<unsigned char>(length),
        static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(length >> 16),
        static_cast<unsigned char>(length >> 24),
    };
    int error = 0;
    LocalResult sent = socket.Send(header, sizeof(header), timeoutMs, error);
    if (sent == LocalResult::Closed) {
        return Failure(FrameStatus::Closed, error);
    }
    if (sent != LocalResult::Ok) {
        return Failure(FrameStatus::LengthError, error);
    }
    // A zero length sends nothing after the header. A 3000-byte message goes out as records of
    // 1024, 1024 and 952.
    for (uint32_t offset = 0; offset < length;) {
        uint32_t chunk = std::min(kFrameRecordSize, length - offset);
        sent = socket.Send(bytes + offset, chunk, timeoutMs, error);
        if (sent == LocalResult::Closed) {
            return Failure(FrameStatus::Closed, error);
        }
        if (sent != LocalResult::Ok) {
            return Failure(FrameStatus::DataError, error);
        }
        offset += chunk;
    }
    return FrameResult{};
}

FrameResult ReadFrame(CLocalSocket& socket, const CStopEvent* stop, uint32_t maxLength, int firstWaitMs,
                      int recordWaitMs, std::vector<unsigned char>& message) {
    // Cleared first, so that every early return leaves no bytes of an earlier message behind.
    message.clear();
    // Room for a whole record, so a length sent together with its bytes is
    // seen as the wrong-sized record it is.
    unsigned char first[kFrameRecordSize];
    size_t received = 0;
    int error = 0;
    switch (socket.Receive(first, sizeof(first), received, stop, firstWaitMs, error)) {
        case LocalResult::Ok: break;
        case LocalResult::Truncated: return Failure(FrameStatus::BadLengthRecord, Code(SystemErrorKind::BadMessage), static_cast<uint32_t>(received));
        case LocalResult::Closed: return Failure(FrameStatus::Closed, error);
        case LocalResult::Stopped: return Failure(FrameStatus::Stopped, 0);
        case LocalResult::TimedOut: return Failure(FrameStatus::TimedOut, error);
        case LocalResult::Error: return Failure(FrameStatus::LengthError, error);
    }
    // A record that fits the buffer but is not exactly four bytes is refused with its size. For
    // example, a length sent together with two data bytes gives 6.
    if (received != kFrameLengthSize) {
        return Failure(FrameStatus::BadLengthRecord, Code(SystemErrorKind::BadMessage), static_cast<uint32_t>(received));
    }
    uint32_t length = static_cast<uint32_t>(first[0]) | (static_cast<uint32_t>(first[1]) << 8) |
                      (static_cast<uint32_t>(first[2]) << 16) | (static_cast<uint32_t>(first[3]) << 24);
    // Checked before the resize, so an announced 0xFFFFFFFF never allocates anything.
    if (length > maxLength) {
        return Failure(FrameStatus::TooLarge, Code(SystemErrorKind::TooLong), length);
    }
    message.resize(length);
    for (uint32_t offset = 0; offset < length;) {
        // Asks for no more than the rest of the message. A record that runs past the end therefore
        // comes back Truncated instead of spilling into the next frame.
        uint32_t wanted = std::min(kFrameRecordSize, length - offset);
        LocalResult got = socket.Receive(message.data() + offset, wanted, received, stop, recordWaitMs, error);
        switch (got) {
            // A record shorter than wanted is accepted, because offset advances by what arrived;
            // only an empty record is an error.
            case LocalResult::Ok: error = received == 0 ? Code(SystemErrorKind::BadMessage) : 0; break;
            case LocalResult::Truncated: error = Code(SystemErrorKind::TooLong); break;
            case LocalResult::Closed: error = Code(SystemErrorKind::BrokenPipe); break;
            case LocalResult::Stopped: message.clear(); return Failure(FrameStatus::Stopped, 0);
            // In these cases error keeps the code that Receive stored in it.
            case LocalResult::TimedOut:
            case LocalResult::Error: break;
        }
        if (error != 0) {
            message.clear();
            return Failure(FrameStatus::DataError, error, length);
        }
        // For example, 1500 bytes announced and sent as records of 700 and 800 give offsets 0, 700
        // and 1500.
        offset += static_cast<uint32_t>(received);
    }
    return FrameResult{FrameStatus::Ok, 0, length};
}
