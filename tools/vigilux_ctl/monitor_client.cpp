/*
 * Wraps one CClientPipe connection to the monitor: Connect opens the pipe, Send and
 * SendServiceReload write one message, and Next reads one whole frame and maps its status to a
 * Result. Request sends a command and hands over to AwaitReply. AwaitReply reads frames until one
 * is the reply to that command or the answer naming it, and passes everything else to the optional
 * handler. The query methods and SendTestMail build on Request and check the reply's length before
 * decoding it, while QueryAlarmStates reads page after page against one deadline. Each method that
 * sends or reads returns NoMonitor until Connect has opened the pipe.
 */
#include "monitor_client.h"

#include <chrono>

#include "base/log.h"
#include "bus/message.h"

namespace {

using Clock = std::chrono::steady_clock;

// Index in an answer of the request's header byte: the answer's own header at 0 and its 16-bit
// answer code at 1 and 2 come before it.
constexpr size_t kAnswerRequestOffset = 3;

// Closed, stopped and length errors all count as a lost connection; any status not listed here
// becomes a bad reply.
CMonitorClient::Result FromFrame(const FrameResult& frame) {
    switch (frame.status) {
        case FrameStatus::Ok: return CMonitorClient::Result::Ok;
        case FrameStatus::TimedOut: return CMonitorClient::Result::TimedOut;
        case FrameStatus::Closed:
        case FrameStatus::Stopped:
        case FrameStatus::LengthError: return CMonitorClient::Result::Lost;
        default: return CMonitorClient::Result::BadReply;
    }
}

MessageType TypeOfHeader(uint8_t header) {
    // The type is the header's upper five bits; the shift drops the lower three.
    return static_cast<MessageType>(header >> 3);
}

std::optional<MessageType> TypeOf(const CMonitorClient::Bytes& message) {
    // An empty message has no header and so no type; a caller comparing the result with a
    // MessageType then finds no match.
    if (message.empty()) {
        return std::nullopt;
    }
    return TypeOfHeader(message[0]);
}

}  // namespace

CMonitorClient::Result CMonitorClient::Connect() {
    m_pipe = std::make_unique<CClientPipe>();
    // The error is kept for ConnectError and reset to 0 on success, so it reflects the latest
    // attempt.
    m_connectError = m_pipe->IsOpen() ? 0 : m_pipe->OpenError();
    return m_pipe->IsOpen() ? Result::Ok : Result::NoMonitor;
}

std::string CMonitorClient::Endpoint() const {
    return LocalSocketPath("quorix", "quorixvigilux", "socket");
}

std::string CMonitorClient::ConnectError() const {
    return SystemErrorText(m_connectError);
}

CMonitorClient::Result CMonitorClient::Send(ClientCommand command, const Bytes& payload) {
    CMessageClient message(command);
    if (!payload.empty()) {
        message.SetPayload(payload);
    }
    if (!m_pipe || !m_pipe->IsOpen()) {
        return Result::NoMonitor;
    }
    // A failed write is reported as Lost, the same as a closed connection.
    return m_pipe->Write(message) ? Result::Ok : Result::Lost;
}

CMonitorClient::Result CMonitorClient::SendServiceReload() {
    if (!m_pipe || !m_pipe->IsOpen()) {
        return Result::NoMonitor;
    }
    return m_pipe->Write(CMsgServiceVigilux()) ? Result::Ok : Result::Lost;
}

CMonitorClient::Result CMonitorClient::Next(Bytes& message, int timeoutMs) {
    if (!m_pipe || !m_pipe->IsOpen()) {
        return Result::NoMonitor;
    }
    return FromFrame(m_pipe->Read(message, timeoutMs));
}

CMonitorClient::Result CMonitorClient::Request(ClientCommand command, const Bytes& payload, Bytes& reply,
                                               int timeoutMs, const NotificationHandler& onOther) {
    Result sent = Send(command, payload);
    if (sent != Result::Ok) {
        return sent;
    }
    // A Send failure (NoMonitor or Lost) returns before any wait.
    return AwaitReply(command, reply, timeoutMs, onOther);
}

CMonitorClient::Result CMonitorClient::AwaitReply(ClientCommand command, Bytes& reply, int timeoutMs,
                                                  const NotificationHandler& onOther) {
    const uint8_t code = CodeByte(command);
    // One deadline covers the whole wait, however many other messages arrive. A timeoutMs of zero
    // or less times out before reading anything, so -1 has no "no limit" meaning here as it has
    // for Next.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes message;
    for (;;) {
        // Recomputed on each pass so each read gets only what remains: with 5000 ms and a
        // notification read after 1200 ms, the next read waits at most about 3800 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return Result::TimedOut;
        }
        // A timeout, a loss or a bad frame from Next ends the wait with that result, and the
        // handler never sees it.
        Result got = Next(message, static_cast<int>(left));
        if (got != Result::Ok) {
            return got;
        }
        std::optional<MessageType> type = TypeOf(message);
        // A client-type message with the command's code byte is the reply, matched by code alone.
        // Its payload starts after the header and code, so a two-byte message gives an empty
        // reply.
        if (type == MessageType::Client && message.size() >= 2 && message[1] == code) {
            reply.assign(message.begin() + 2, message.end());
            return Result::Ok;
        }
        // The answer holds the whole request after its header and code.
        if (type == MessageType::Answer && message.size() > kAnswerRequestOffset + 1 &&
            TypeOfHeader(message[kAnswerRequestOffset]) == MessageType::Client &&
            message[kAnswerRequestOffset + 1] == code) {
            // The answer code is little-endian in bytes 1 and 2; only kAnswerBusy maps to Busy,
            // and every other code maps to Unsupported.
            const uint16_t answerCode = static_cast<uint16_t>(message[1] | (message[2] << 8));
            return answerCode == kAnswerBusy ? Result::Busy : Result::Unsupported;
        }
        // Anything else goes to the handler, or is dropped when there is none. That includes empty
        // messages and answers naming another command.
        if (onOther) {
            onOther(message);
        }
    }
}

CMonitorClient::Result CMonitorClient::QueryVersion(uint32_t& version, int timeoutMs) {
    Bytes reply;
    Result result = Request(ClientCommand::Version, {}, reply, timeoutMs);
    if (result != Result::Ok) {
        return result;
    }
    // Exactly four little-endian bytes: a reply of 06 00 03 01 gives 0x01030006.
    if (reply.size() != 4) {
        return Result::BadReply;
    }
    version = static_cast<uint32_t>(reply[0]) | (static_cast<uint32_t>(reply[1]) << 8) |
              (static_cast<uint32_t>(reply[2]) << 16) | (static_cast<uint32_t>(reply[3]) << 24);
    return Result::Ok;
}

CMonitorClient::Result CMonitorClient::QueryLinkState(bool& up, int timeoutMs) {
    Bytes reply;
    Result result = Request(ClientCommand::LinkState, {}, reply, timeoutMs);
    if (result != Result::Ok) {
        return result;
    }
    if (reply.size() != 1) {
        return Result::BadReply;
    }
    // Any nonzero byte means the link is up.
    up = reply[0] != 0;
    return Result::Ok;
}

CMonitorClient::Result CMonitorClient::QueryAlarmStates(AlarmStates& states, int timeoutMs,
                                                        const NotificationHandler& onOther) {
    // Fixed before the first request, so all pages share one timeoutMs.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    CAlarmStatesReader reader;
    Bytes page;
    // The first page answers the request; the others follow it at once.
    Result result = Request(ClientCommand::AlarmStates, {}, page, timeoutMs, onOther);
    // Each pass feeds the latest page to the reader. Done hands over the states, Bad ends with
    // BadReply, and More waits for the next page with the time left.
    for (;;) {
        if (result != Result::Ok) {
            return result;
        }
        switch (reader.AddPage(page.data(), page.size())) {
            case CAlarmStatesReader::Status::Done:
                states = reader.States();
                return Result::Ok;
            case CAlarmStatesReader::Status::Bad: return Result::BadReply;
            case CAlarmStatesReader::Status::More: break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Later pages are awaited without sending again; once no time is left, the loop ends as
        // TimedOut.
        result = left > 0 ? AwaitReply(ClientCommand::AlarmStates, page, static_cast<int>(left), onOther)
                          : Result::TimedOut;
    }
}

CMonitorClient::Result CMonitorClient::SendTestMail(const std::string& mailXml, bool& sent, std::string& error,
                                                    int timeoutMs) {
    Bytes reply;
    // The XML is sent as its raw characters, with no terminator.
    Result result = Request(ClientCommand::TestMail, Bytes(mailXml.begin(), mailXml.end()), reply, timeoutMs);
    if (result != Result::Ok) {
        return result;
    }
    // The reply is a flag byte followed by the error text; a one-byte reply gives an empty error.
    if (reply.empty()) {
        return Result::BadReply;
    }
    sent = reply[0] != 0;
    error.assign(reply.begin() + 1, reply.end());
    return Result::Ok;
}

std::string VersionText(uint32_t version) {
    // Major comes from the top byte, minor from the next, and the build from the low 16 bits:
    // 0x0203000A gives "2.3.10".
    return StringFormat("%u.%u.%u", version >> 24, (version >> 16) & 0xFF, version & 0xFFFF);
}

bool IsNotification(const CMonitorClient::Bytes& message, Notification notification) {
    // True only for a client-type message of at least two bytes whose code byte is the
    // notification's.
    return TypeOf(message) == MessageType::Client && message.size() >= 2 && message[1] == CodeByte(notification);
}

std::string DescribeNotification(const CMonitorClient::Bytes& message) {
    if (TypeOf(message) != MessageType::Client || message.size() < 2) {
        return "";
    }
    // The code byte is cast without a range check; codes outside the listed cases fall through to
    // the empty line after the switch.
    switch (static_cast<Notification>(message[1])) {
        case Notification::ServiceReload: return "configuration reloaded after a command-line change";
        case Notification::ConfigChanged: return "configuration changed";
        case Notification::AlarmsChanged: return "alarm states changed";
        case Notification::ServerStopping: return "monitor stopping";
        case Notification::LinkState:
            // A link-state notification needs its state byte at index 2; without it the line is
            // empty.
            if (message.size() < 3) {
                return "";
            }
            return message[2] != 0 ? "link to the device server up" : "link to the device server down";
    }
    return "";
}
