#pragma once
// A client's end of the message bus: connects to a running monitor's
// endpoint and writes framed messages; tools also read the replies and
// notifications. Logs nothing: a monitor that does not run is an ordinary
// outcome for a client, and each tool words it its own way.

#include <cstdint>
#include <string>
#include <vector>

#include "bus/framing.h"
#include "platform/local_socket.h"

class CMessage;

class CClientPipe {
public:
    // Connects at once to the monitor's endpoint; test IsOpen.
    CClientPipe();
    // Connects to the endpoint of the given name parts.
    CClientPipe(const std::string& part1, const std::string& part2, const std::string& part3);
    virtual ~CClientPipe() = default;
    CClientPipe(const CClientPipe&) = delete;
    CClientPipe& operator=(const CClientPipe&) = delete;

    // No wait for a busy monitor, no retry.
    bool Open(const std::string& part1, const std::string& part2, const std::string& part3);
    bool IsOpen() const { return m_socket.IsOpen(); }
    // The system error code of the last failed Open.
    int OpenError() const { return m_socket.LastError(); }
    void Close();

    // One framed message; false without a connection or when a write fails.
    bool Write(const unsigned char* bytes, uint32_t length);
    bool Write(const CMessage& message);
    // One framed message from the monitor, waiting at most timeoutMs for it
    // to start (-1: no limit). Lengths over kMaxMessageSize are refused.
    FrameResult Read(std::vector<unsigned char>& message, int timeoutMs);

    // How long a write waits for a monitor that does not read, and how long
    // the rest of a started message may take.
    static constexpr int kWaitMs = 5000;

private:
    CLocalSocket m_socket;
};

// Tells a running monitor that the stored configuration changed: one service
// command (CMsgServiceVigilux). Silent when no monitor runs.
void NotifyRunningMonitor();
