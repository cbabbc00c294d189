#pragma once
// The records of the message bus. Byte 0 is the header: bits 7..3 the
// message type (message_codes.h), bit 2 the answer flag, bits 1 and 0 flags;
// every message this program makes has bit 1 set. Messages of the client
// family carry a command code in byte 1 and their payload from byte 2; other
// messages carry their data from byte 1. A message owns its bytes or is a
// view on bytes owned elsewhere (then writes go to those bytes, and a write
// that needs more room turns it into an owned copy).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/buffer_base.h"
#include "bus/message_codes.h"

class CMessage : public CBufferBase<unsigned char> {
public:
    CMessage() = default;
    // A view on bytes owned elsewhere (empty when either argument is 0).
    CMessage(unsigned char* bytes, uint32_t length) : CBufferBase(bytes, length) {}
    virtual ~CMessage() = default;

    // True when the message has at least its header.
    virtual bool IsValid() const { return Size() >= 1; }

    // Makes the message exactly its header: (type << 3) | 2.
    bool SetType(MessageType type);
    // Header >> 3; none for an empty message.
    std::optional<MessageType> GetType() const;
    // Makes the message exactly header and command; any payload is dropped.
    bool SetCommand(uint8_t command);
    template <typename Code>
    bool SetCommand(Code command) { return SetCommand(CodeByte(command)); }
    // Byte 1; none for a message shorter than 2 bytes.
    std::optional<uint8_t> GetCommand() const;
    // Client family: the bytes after header and command.
    bool SetPayload(const unsigned char* bytes, uint32_t length);
    bool SetPayload(const std::vector<unsigned char>& bytes);
    std::vector<unsigned char> GetPayload() const;
    // Other messages: the bytes after the header. A zero-length source
    // leaves the message unchanged; GetData is a view into this message.
    bool SetData(const unsigned char* bytes, uint32_t length);
    CBufferBase<unsigned char> GetData();
    // A copy of every byte.
    std::vector<unsigned char> Bytes() const;

private:
    // Resizes, giving new header and command bytes the value 0.
    bool Resize(uint32_t size);
};

// Base of the messages that carry a command byte.
class CMessage_Client : public CMessage {
protected:
    CMessage_Client(MessageType type, uint8_t command);
};

// The service command a command-line run sends: type 14, command 11
// (bytes 0x72 0x0B): reload the configuration and tell the other clients.
class CMsgServiceVigilux : public CMessage_Client {
public:
    CMsgServiceVigilux();
    // True for a valid message whose own type is 14.
    virtual bool IsServiceMessage() const;
};

// A client command, its reply, or a notification: type 11 with a command
// (0x5A 0x00 by default).
class CMessageClient : public CMessage {
public:
    explicit CMessageClient(uint8_t command = 0);
    template <typename Code>
    explicit CMessageClient(Code command) : CMessageClient(CodeByte(command)) {}
};

// A second typed view on the bytes of a queued message (CMessage_Internal).
class CMessage_Property : public CMessage {
public:
    using CMessage::CMessage;
};

// The type-1 answer to a request: header (1 << 3) | 4 | (request header & 3),
// the code (least significant byte first), then the whole request. Null
// when the memory cannot be had (logged by the buffer).
std::unique_ptr<CMessage> MakeAnswer(const CMessage& request, uint16_t code);
