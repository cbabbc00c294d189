#pragma once
// The device-server simulator: serves a scenario on a TCP port as the local
// device server would. One thread accepts, one runs the scenario's timed
// events, one more its load (when it has one), and each connection has a
// thread of its own. Tests run it inside
// their own process; the QuorixTandemSim program wraps it (main.cpp).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_socket.h"
#include "scenario.h"
#include "transcript.h"

class CSimConnection;

class CTandemSim {
public:
    CTandemSim(SimScenario scenario, CSimTranscript& transcript);
    // Stops when still running.
    ~CTandemSim();
    CTandemSim(const CTandemSim&) = delete;
    CTandemSim& operator=(const CTandemSim&) = delete;

    // Listens on address:port (0 picks a free port) and starts serving.
    // False, with the reason in the transcript, when the port cannot be had.
    bool Start(const std::string& address, uint16_t port);
    uint16_t Port() const { return m_listener.Port(); }
    // Closes every connection and ends every thread; returns once they ended.
    void Stop();

    // What the scenario's events do, for tests and the event thread. An empty
    // board means every connection.
    // Changes a value and pushes it on every connection that linked it.
    bool SetValue(const std::string& board, const std::string& name, const std::string& value);
    void Drop(const std::string& board);
    // A hidden board is left out of the board list, a LOGIN naming it gets
    // "unknown target", and its sessions are dropped.
    void SetHidden(const std::string& board, bool hidden);
    void Mute(const std::string& board, double seconds);
    void SendLine(const std::string& board, const std::string& line);
    // Connections being served now.
    size_t ConnectionCount() const;

private:
    friend class CSimConnection;
    using Clock = std::chrono::steady_clock;

    void AcceptLoop();
    void EventLoop();
    void LoadLoop();
    void Fire(SimEvent& event);
    std::vector<std::shared_ptr<CSimConnection>> Targets(const std::string& board);
    void Reap(bool all);

    // For connections.
    bool Stopping() const { return m_stopping.load(); }
    // Sleeps, cut short by Stop; false when stopping.
    bool Pause(long milliseconds);
    double Seconds() const;
    int FindBoard(const std::string& address) const;  // under m_lock
    SimVariable* FindVariable(int board, const std::string& name);  // under m_lock
    // Sets the value and pushes it on every connection that linked it; called
    // with m_lock held, which it lets go before pushing.
    void Change(std::unique_lock<std::mutex>& lock, int board, SimVariable& variable, const std::string& value);

    const Clock::time_point m_start;
    CSimTranscript& m_transcript;
    CTcpListener m_listener;
    std::thread m_acceptThread;
    std::thread m_eventThread;
    std::thread m_loadThread;
    std::atomic<bool> m_stopping{false};
    std::mutex m_stopLock;
    std::condition_variable m_stopped;

    // Guards the scenario's values, the used-up rules, the connection list and
    // the login and link state of every connection.
    mutable std::mutex m_lock;
    SimScenario m_scenario;
    std::vector<bool> m_ruleUsed;
    std::vector<std::shared_ptr<CSimConnection>> m_connections;
    int m_nextNumber = 1;
    unsigned m_garbageSeed = 7;  // the event thread's
};
