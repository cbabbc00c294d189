/*
 * Client side of the local-socket bus. CClientPipe connects to the endpoint built from three name
 * parts, and writes and reads whole messages through WriteFrame and ReadFrame, limited to
 * kMaxMessageSize. NotifyRunningMonitor uses it to send one CMsgServiceVigilux message.
 */
#include "bus/client_pipe.h"

#include "bus/message.h"

namespace {

constexpr const char* kCompanyPart = "quorix";
constexpr const char* kProductPart = "quorixvigilux";
constexpr const char* kEndpointPart = "socket";

}  // namespace

CClientPipe::CClientPipe() : CClientPipe(kCompanyPart, kProductPart, kEndpointPart) {}

CClientPipe::CClientPipe(const std::string& part1, const std::string& part2, const std::string& part3) {
    // The result of Open is dropped here; callers learn whether it worked from IsOpen.
    Open(part1, part2, part3);
}

bool CClientPipe::Open(const std::string& part1, const std::string& part2, const std::string& part3) {
    return m_socket.Connect(LocalSocketPath(part1, part2, part3));
}

void CClientPipe::Close() {
    m_socket.Close();
}

bool CClientPipe::Write(const unsigned char* bytes, uint32_t length) {
    // An over-long message is refused before any byte is sent.
    if (!m_socket.IsOpen() || length > kMaxMessageSize) {
        return false;
    }
    return WriteFrame(m_socket, bytes, length, kWaitMs).status == FrameStatus::Ok;
}

bool CClientPipe::Write(const CMessage& message) {
    return Write(message.Data(), message.Size());
}

FrameResult CClientPipe::Read(std::vector<unsigned char>& message, int timeoutMs) {
    return ReadFrame(m_socket, nullptr, kMaxMessageSize, timeoutMs, kWaitMs, message);
}

void NotifyRunningMonitor() {
    CClientPipe pipe;
    // When the connect failed, nothing is sent.
    if (pipe.IsOpen()) {
        CMsgServiceVigilux message;
        pipe.Write(message);
        pipe.Close();
    }
}
