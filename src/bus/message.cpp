/*
 * Reads and writes the header, command and payload bytes of bus messages on top of CBufferBase,
 * and builds answer records. Every setter goes through Resize. Setting the type truncates the
 * message to one byte and setting the command truncates it to two, so type, then command, then
 * payload is the order that keeps all three. Failures come only from SetSize or Append and are
 * returned as false.
 */
#include "bus/message.h"

#include <cstring>

namespace {

// The header keeps the type in bits 7..3 (shift 3, five bits), the answer flag in 0x04 and the own
// flag in 0x02. An answer copies the two low bits from its request.
constexpr unsigned kTypeShift = 3;
constexpr unsigned char kTypeMask = 0x1F;
constexpr unsigned char kAnswerFlag = 0x04;
constexpr unsigned char kOwnFlag = 0x02;
constexpr unsigned char kCopiedFlags = 0x03;
constexpr uint32_t kHeaderSize = 1;
constexpr uint32_t kClientHeaderSize = 2;

}  // namespace

bool CMessage::Resize(uint32_t size) {
    uint32_t previous = Size();
    if (!SetSize(size)) {
        return false;
    }
    // Only new bytes at positions 0 and 1 are zeroed; payload bytes are left for the caller to
    // overwrite. For example, SetCommand(17) on an empty message gives 00 11.
    for (uint32_t i = previous; i < size && i < kClientHeaderSize; ++i) {
        (*this)[i] = 0;
    }
    return true;
}

// Resize to one byte cuts off command and payload, and then the header is written. For example,
// type 13 gives (13 << 3) | 2 = 0x6A.
bool CMessage::SetType(MessageType type) {
    if (!Resize(kHeaderSize)) {
        return false;
    }
    (*this)[0] = static_cast<unsigned char>(((CodeByte(type) & kTypeMask) << kTypeShift) | kOwnFlag);
    return true;
}

std::optional<MessageType> CMessage::GetType() const {
    if (!IsValid()) {
        return std::nullopt;
    }
    // There is no check against the known types, so any five-bit value comes back.
    return static_cast<MessageType>((*this)[0] >> kTypeShift);
}

// Resize to two bytes drops any payload. On a message that has no header yet, the header becomes
// 0.
bool CMessage::SetCommand(uint8_t command) {
    if (!Resize(kClientHeaderSize)) {
        return false;
    }
    (*this)[1] = command;
    return true;
}

std::optional<uint8_t> CMessage::GetCommand() const {
    if (Size() < kClientHeaderSize) {
        return std::nullopt;
    }
    return (*this)[1];
}

bool CMessage::SetPayload(const unsigned char* bytes, uint32_t length) {
    // The sum is done in 64 bits, so a length near UINT32_MAX cannot wrap the new size.
    if (static_cast<uint64_t>(length) + kClientHeaderSize > UINT32_MAX ||
        !Resize(kClientHeaderSize + length)) {
        return false;
    }
    // Skipped for zero, so a null source never reaches memcpy; the message is still cut to header
    // and command.
    if (length > 0) {
        std::memcpy(Data() + kClientHeaderSize, bytes, length);
    }
    return true;
}

bool CMessage::SetPayload(const std::vector<unsigned char>& bytes) {
    return SetPayload(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::vector<unsigned char> CMessage::GetPayload() const {
    if (Size() <= kClientHeaderSize) {
        return {};
    }
    return std::vector<unsigned char>(Data() + kClientHeaderSize, Data() + Size());
}

bool CMessage::SetData(const unsigned char* bytes, uint32_t length) {
    // Unlike SetPayload, an empty source neither resizes the message nor cuts it.
    if (length == 0) {
        return true;
    }
    if (static_cast<uint64_t>(length) + kHeaderSize > UINT32_MAX || !Resize(kHeaderSize + length)) {
        return false;
    }
    std::memcpy(Data() + kHeaderSize, bytes, length);
    return true;
}

CBufferBase<unsigned char> CMessage::GetData() {
    if (Size() <= kHeaderSize) {
        return CBufferBase<unsigned char>(nullptr, 0);
    }
    return CBufferBase<unsigned char>(Data() + kHeaderSize, Size() - kHeaderSize);
}

std::vector<unsigned char> CMessage::Bytes() const {
    // An empty message may have no storage, so Data is not read.
    if (Size() == 0) {
        return {};
    }
    return std::vector<unsigned char>(Data(), Data() + Size());
}

CMessage_Client::CMessage_Client(MessageType type, uint8_t command) {
    // SetType must come first: it truncates to the header and would drop a command set earlier.
    // Neither result is checked.
    SetType(type);
    SetCommand(command);
}

CMsgServiceVigilux::CMsgServiceVigilux()
    : CMessage_Client(MessageType::Service, CodeByte(ServiceCommand::Reload)) {}

bool CMsgServiceVigilux::IsServiceMessage() const {
    return IsValid() && GetType() == MessageType::Service;
}

CMessageClient::CMessageClient(uint8_t command) {
    SetType(MessageType::Client);
    SetCommand(command);
}

std::unique_ptr<CMessage> MakeAnswer(const CMessage& request, uint16_t code) {
    auto answer = std::make_unique<CMessage>();
    // The header is (1 << 3) | 4 plus the request's two low bits: 0x5A gives 0x0E, 0x5B gives
    // 0x0F, and an empty request gives 0x0C. The code goes least significant byte first, so 0x1234
    // becomes 34 12.
    unsigned char header[3] = {
        static_cast<unsigned char>((CodeByte(MessageType::Answer) << kTypeShift) | kAnswerFlag |
                                   (request.IsValid() ? (request[0] & kCopiedFlags) : 0)),
        static_cast<unsigned char>(code & 0xFF),
        static_cast<unsigned char>(code >> 8),
    };
    if (!answer->Append(header, sizeof(header)) || !answer->Append(request.Data(), request.Size())) {
        return nullptr;
    }
    return answer;
}
