#pragma once
// One client of the simulator: reads its command lines and answers them as
// the device server does, or as a scenario rule scripts it. Pushed lines come
// from other threads (Push); a write lock keeps every line whole.

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_socket.h"
#include "scenario.h"

class CTandemSim;

// Random bytes without a line feed (a garbage line); seed advances.
std::string SimGarbage(size_t bytes, unsigned& seed);

class CSimConnection {
public:
    CSimConnection(CTandemSim& sim, CTcpSocket socket, int number);

    // The connection's thread body; returns when the peer or the simulator
    // closed the connection.
    void Serve();
    // Closes the connection from the simulator's side ("dropped").
    void Drop();
    bool Done() const { return m_done.load(); }
    int Number() const { return m_number; }

    // Sends a pushed line, unless the connection is muted.
    void Push(const std::string& line);
    // Answers and pushes nothing for that long (commands are still read).
    void MuteFor(double seconds);

    std::thread thread;
    // Login and link state; guarded by the simulator's lock.
    bool loggedIn = false;
    int board = -1;
    std::set<std::string> linked;  // upper-case names

private:
    void Handle(const std::string& command);
    void Run(const std::vector<SimAction>& actions, const std::string& command);
    // The device server's own answer: the lines, then a pushed line after them.
    void Answer(const std::string& command);
    void DefaultAnswer(const std::string& command, std::vector<std::string>& lines, std::string& push);
    void Login(const std::string& arguments, std::vector<std::string>& lines);
    void Flood(const std::string& name, long lines);
    bool Muted() const;
    bool Send(const std::string& line);
    bool SendBytes(const std::string& bytes, const std::string& shown);

    CTandemSim& m_sim;
    CTcpSocket m_socket;
    const int m_number;
    std::mutex m_writeLock;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_dropped{false};
    std::atomic<long long> m_mutedUntilMs{0};
    unsigned m_random;
};
