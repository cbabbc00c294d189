#pragma once
// Waits for input on many sockets at once, for one thread that serves many
// connections (the boards' links to the device server). Each watched socket
// carries a token that the wait hands back while the socket has input or
// was closed by its peer (level-triggered: until that input is read). Wake
// ends a wait at once, from any thread.
//
// Threading: Watch, Unwatch and Wake from any thread; one thread waits. A
// socket must be unwatched before it is closed.
//
// POSIX: epoll with an eventfd for Wake. Windows: WSAPoll over the watched
// sockets, with a loopback datagram for Wake.

#include <memory>
#include <vector>

class CTcpSocket;

class CPoller {
public:
    CPoller();
    ~CPoller();
    CPoller(const CPoller&) = delete;
    CPoller& operator=(const CPoller&) = delete;

    // False when the system refused to make the poller.
    bool IsOpen() const;
    // False when the socket is not open or cannot be watched.
    bool Watch(const CTcpSocket& socket, void* token);
    void Unwatch(const CTcpSocket& socket);
    // The tokens of the sockets that have input, after at most timeoutMs
    // (-1: no limit); empty after a time-out or a Wake. False on an error
    // of the wait itself.
    bool Wait(std::vector<void*>& ready, int timeoutMs);
    void Wake();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
