#pragma once
// A thread that reads the links of many boards: the logged-in connections
// are watched by one poller (platform/poller.h), and whatever a device
// server sends is read without waiting and handed on where it arrives, by
// the link's own rules (CTandemNotify::ReadAvailable): pushed lines to the
// board, answers to the command that waits. It takes the place of a reading
// thread per board.
//
// Threads: the poller's own thread reads and hands on; Serve and Remove come
// from the boards' threads.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "boards/telnet_client.h"
#include "platform/poller.h"

class CTandemNotify;
class CThread;

class CLinkPoller {
public:
    CLinkPoller();
    // Stops the thread; every link must have been removed.
    ~CLinkPoller();
    CLinkPoller(const CLinkPoller&) = delete;
    CLinkPoller& operator=(const CLinkPoller&) = delete;

    // The process's poller for that link, made at first use; the links are
    // shared out over a few of them.
    static CLinkPoller& Shared(const CTandemNotify& link);

    // Reads the link's connection that is open now (logged in), in place of
    // the one it read before. False when there is none or it cannot be
    // watched.
    bool Serve(CTandemNotify& link);
    // Reads the link no more; waits while the poller's thread hands its
    // lines on. Never from the link's own callback.
    void Remove(CTandemNotify& link);

private:
    struct Served {
        CTelnetClient::CWatch watch;
    };

    // The thread's loop.
    void Run();
    void ReadOne(CTandemNotify* link);

    CPoller m_poller;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::unordered_map<CTandemNotify*, std::unique_ptr<Served>> m_served;
    CTandemNotify* m_reading = nullptr;  // whose lines the thread hands on now
    bool m_stopping = false;
    std::unique_ptr<CThread> m_thread;
};
