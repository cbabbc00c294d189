#pragma once
// The operator's connection to a running monitor: requests and their
// replies, and the notifications the monitor sends unasked. The library part
// of QuorixVigiluxCtl (and of the tests and the benchmark that drive it).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/alarm_states.h"
#include "bus/client_pipe.h"
#include "bus/message_codes.h"

class CMonitorClient {
public:
    enum class Result {
        Ok,
        NoMonitor,   // nothing listens at the endpoint
        Lost,        // the monitor closed the connection
        TimedOut,    // no reply within the time given
        Unsupported, // the monitor answered that it does not know the command
        Busy,        // the monitor cannot take the request now; ask again later
        BadReply,    // a reply that breaks the framing or is too short
    };
    using Bytes = std::vector<unsigned char>;
    // Whole messages that are not the awaited reply.
    using NotificationHandler = std::function<void(const Bytes& message)>;

    // Connects to the monitor's endpoint; Ok or NoMonitor.
    Result Connect();
    // The endpoint and the system's reason when Connect failed.
    std::string Endpoint() const;
    std::string ConnectError() const;

    // Sends a command that has no reply (11, 12, 14, 15).
    Result Send(ClientCommand command, const Bytes& payload = {});
    // Sends the service command of a command-line run (CMsgServiceVigilux).
    Result SendServiceReload();
    // Sends a command and waits for its reply: a type-11 message with the
    // same command (its payload goes to reply) or the type-1 answer naming
    // it (Unsupported). Other messages meanwhile go to the handler, if any.
    // A link-state notification (17) that arrives first is taken as the
    // reply to command 17: both carry the current state.
    Result Request(ClientCommand command, const Bytes& payload, Bytes& reply, int timeoutMs,
                   const NotificationHandler& onOther = nullptr);
    // The next whole message, waiting at most timeoutMs (-1: no limit).
    Result Next(Bytes& message, int timeoutMs);

    Result QueryVersion(uint32_t& version, int timeoutMs);
    Result QueryLinkState(bool& up, int timeoutMs);
    // Every page of the alarm-state answer (command 19), within timeoutMs in
    // all. Other messages meanwhile go to the handler, if any.
    Result QueryAlarmStates(AlarmStates& states, int timeoutMs, const NotificationHandler& onOther = nullptr);
    // sent: whether the monitor sent the mail; error: its reason when not.
    Result SendTestMail(const std::string& mailXml, bool& sent, std::string& error, int timeoutMs);

private:
    // Request's wait: the reply to a command already sent.
    Result AwaitReply(ClientCommand command, Bytes& reply, int timeoutMs, const NotificationHandler& onOther);

    std::unique_ptr<CClientPipe> m_pipe;
    int m_connectError = 0;
};

// "1.3.6" for 0x01030006: major and minor bytes, then the 16-bit build.
std::string VersionText(uint32_t version);
bool IsNotification(const CMonitorClient::Bytes& message, Notification notification);
// An operator's line for a notification; "" for anything else.
std::string DescribeNotification(const CMonitorClient::Bytes& message);
