/*
 * Runs the simulator's threads around one scenario. Start opens the listener and starts the accept
 * thread, the event thread and, when the scenario has a load rate, the load thread; the accept
 * thread gives each client a CSimConnection with its own thread. Scenario values, used rules, the
 * connection list and every connection's login and link state are shared under m_lock, while
 * m_stopping, m_stopLock and m_stopped let Stop cut every sleep short. Value changes from events,
 * the load and tests all go through Change, which updates the value under m_lock and pushes it to
 * linked connections after letting the lock go.
 */
#include "tandem_sim.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "base/text.h"
#include "platform/system_error.h"
#include "sim_connection.h"

namespace {

// How often the accepting thread looks for the stop and reaps connections.
constexpr int kAcceptSliceMs = 100;

}  // namespace

// m_ruleUsed gets one false flag per rule of the moved-in scenario. This works because m_scenario
// is declared, and so initialized, before m_ruleUsed.
CTandemSim::CTandemSim(SimScenario scenario, CSimTranscript& transcript)
    : m_start(Clock::now()),
      m_transcript(transcript),
      m_scenario(std::move(scenario)),
      m_ruleUsed(m_scenario.rules.size(), false) {}

// Stop returns at once when it already ran, so calling Stop explicitly before destruction is fine.
CTandemSim::~CTandemSim() {
    Stop();
}

// With port 0, the transcript shows the port the listener actually got. The load thread starts
// only for a positive rate, since LoadLoop divides by it.
bool CTandemSim::Start(const std::string& address, uint16_t port) {
    if (!m_listener.Listen(address, port)) {
        m_transcript.Note("cannot listen on " + address + ":" + std::to_string(port) + ": " + SystemErrorMessage(LastSystemError()));
        return false;
    }
    m_transcript.Note("listening on " + address + ":" + std::to_string(m_listener.Port()));
    m_acceptThread = std::thread(&CTandemSim::AcceptLoop, this);
    m_eventThread = std::thread(&CTandemSim::EventLoop, this);
    if (m_scenario.load.rate > 0) m_loadThread = std::thread(&CTandemSim::LoadLoop, this);
    return true;
}

// The flag is set under m_stopLock, so a thread that checked Stopping under that lock and is about
// to wait cannot miss the notify. A second call returns at once.
void CTandemSim::Stop() {
    {
        std::lock_guard<std::mutex> guard(m_stopLock);
        if (m_stopping.exchange(true)) return;
    }
    m_stopped.notify_all();
    // Shut the connections down first: a thread may be blocked sending to a
    // peer that reads nothing.
    for (const auto& connection : Targets("")) connection->Drop();
    // Connection threads are joined last, by Reap(true), which drops any that still run. The
    // listener closes only after the accept thread has ended.
    if (m_acceptThread.joinable()) m_acceptThread.join();
    if (m_eventThread.joinable()) m_eventThread.join();
    if (m_loadThread.joinable()) m_loadThread.join();
    Reap(true);
    m_listener.Close();
    m_transcript.Note("stopped");
}

// Counts seconds since construction on the steady clock. Loading times, event times and the load
// start are all measured from this point.
double CTandemSim::Seconds() const {
    return std::chrono::duration<double>(Clock::now() - m_start).count();
}

// Returns true when the whole time passed, and false as soon as Stop runs.
bool CTandemSim::Pause(long milliseconds) {
    std::unique_lock<std::mutex> lock(m_stopLock);
    return !m_stopped.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return Stopping(); });
}

void CTandemSim::AcceptLoop() {
    while (!Stopping()) {
        // Accept returns after at most 100 ms, so the loop notices the stop and joins finished
        // connections between clients.
        CTcpSocket socket = m_listener.Accept(kAcceptSliceMs);
        Reap(false);
        if (!socket.IsOpen()) continue;
        // Lines go out as they are written: faults split lines on purpose.
        socket.SetNoDelay(true);
        // The lock is held while the thread starts and until the connection is listed, so its
        // first command cannot take m_lock before the connection is in m_connections. Numbers
        // start at 1 and are never reused.
        std::lock_guard<std::mutex> guard(m_lock);
        auto connection = std::make_shared<CSimConnection>(*this, std::move(socket), m_nextNumber++);
        m_transcript.Connection(connection->Number(), "accepted");
        // The thread gets a raw pointer. The shared_ptr in m_connections, and later in Reap's
        // list, keeps the connection alive until the thread is joined.
        connection->thread = std::thread(&CSimConnection::Serve, connection.get());
        m_connections.push_back(std::move(connection));
    }
}

// Joins the threads of ended connections (of all of them, after a drop).
void CTandemSim::Reap(bool all) {
    // Finished connections are taken out under m_lock but joined after it is released. A
    // connection thread may still need m_lock to finish a command, so joining while holding the
    // lock could deadlock. With all set, each connection is dropped first so its Serve loop
    // leaves.
    std::vector<std::shared_ptr<CSimConnection>> ended;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if (all || (*it)->Done()) {
                ended.push_back(*it);
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& connection : ended) {
        if (all) connection->Drop();
        connection->thread.join();
    }
}

// Ended connections that have not been reaped yet are left out.
size_t CTandemSim::ConnectionCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t count = 0;
    for (const auto& connection : m_connections) count += connection->Done() ? 0 : 1;
    return count;
}

// due[i] is the next firing time of events[i] in seconds since start, or infinity when the event
// will not fire again.
void CTandemSim::EventLoop() {
    std::vector<double> due;
    for (const SimEvent& event : m_scenario.events) due.push_back(event.at);
    constexpr double kNever = std::numeric_limits<double>::infinity();
    while (!Stopping()) {
        double next = kNever;
        for (double at : due) next = std::min(next, at);
        {
            std::unique_lock<std::mutex> lock(m_stopLock);
            // With nothing left to fire, the thread just waits for Stop.
            if (next == kNever) {
                m_stopped.wait(lock, [this] { return Stopping(); });
                break;
            }
            auto when = m_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(next));
            // Waits until the earliest due time; a true result from the predicate means the
            // simulator is stopping.
            if (m_stopped.wait_until(lock, when, [this] { return Stopping(); })) break;
        }
        double now = Seconds();
        // Every event whose time has come fires in this pass. A repeating event is rescheduled
        // from its previous due time, not from now, so it keeps its pace: an event at 2 with every
        // 0.5 fires at 2, 2.5, 3 and so on.
        for (size_t i = 0; i < due.size(); ++i) {
            if (due[i] > now) continue;
            SimEvent& event = m_scenario.events[i];
            Fire(event);
            due[i] = event.every > 0 ? due[i] + event.every : kNever;
        }
    }
}

// Runs only on the event thread, which is why it may step event.next and m_garbageSeed without a
// lock.
void CTandemSim::Fire(SimEvent& event) {
    switch (event.kind) {
    case SimEvent::Kind::kSet:
    case SimEvent::Kind::kCycle: {
        // Values are used in turn and wrap around: with three values, the fourth firing uses the
        // first again. The event needs at least one value.
        const std::string& value = event.values[event.next];
        event.next = (event.next + 1) % event.values.size();
        m_transcript.Note("event: set " + event.board + " " + event.name + " " + value);
        SetValue(event.board, event.name, value);
        break;
    }
    case SimEvent::Kind::kDrop:
        m_transcript.Note("event: drop " + event.board);
        Drop(event.board);
        break;
    case SimEvent::Kind::kMute:
        m_transcript.Note("event: mute " + event.board);
        Mute(event.board, event.number);
        break;
    case SimEvent::Kind::kSend:
        m_transcript.Note("event: send " + event.board);
        SendLine(event.board, event.text);
        break;
    case SimEvent::Kind::kLong:
        m_transcript.Note("event: long " + event.board);
        SendLine(event.board, std::string(static_cast<size_t>(event.number), 'x'));
        break;
    case SimEvent::Kind::kGarbage:
        m_transcript.Note("event: garbage " + event.board);
        SendLine(event.board, SimGarbage(static_cast<size_t>(event.number), m_garbageSeed));
        break;
    case SimEvent::Kind::kHide:
    case SimEvent::Kind::kShow:
        m_transcript.Note("event: " + std::string(event.kind == SimEvent::Kind::kHide ? "hide " : "show ") +
                          event.board);
        SetHidden(event.board, event.kind == SimEvent::Kind::kHide);
        break;
    }
}

// Boards are matched by address; returns -1 when none matches.
int CTandemSim::FindBoard(const std::string& address) const {
    for (size_t i = 0; i < m_scenario.boards.size(); ++i) {
        if (EqualsText(m_scenario.boards[i].address, address)) return static_cast<int>(i);
    }
    return -1;
}

// A negative board, as left by a failed FindBoard or a session without a board, gives no variable.
SimVariable* CTandemSim::FindVariable(int board, const std::string& name) {
    if (board < 0) return nullptr;
    for (SimVariable& variable : m_scenario.boards[static_cast<size_t>(board)].variables) {
        if (EqualsText(variable.name, name)) return &variable;
    }
    return nullptr;
}

// Returns shared pointers collected under m_lock, so callers can act on connections without the
// lock and while Reap removes them. An empty board selects every connection; a name that matches
// no board selects none.
std::vector<std::shared_ptr<CSimConnection>> CTandemSim::Targets(const std::string& board) {
    std::lock_guard<std::mutex> guard(m_lock);
    int index = board.empty() ? -1 : FindBoard(board);
    std::vector<std::shared_ptr<CSimConnection>> targets;
    for (const auto& connection : m_connections) {
        if (board.empty() || (index >= 0 && connection->board == index)) targets.push_back(connection);
    }
    return targets;
}

void CTandemSim::LoadLoop() {
    // The scenario's load and its boards' variable lists never change once
    // the simulator runs; only the values do, under m_lock.
    const SimLoad& load = m_scenario.load;
    // (board, variable) in the order of the changes: the first linkable
    // variable of every board, then the second, and so on.
    std::vector<std::vector<size_t>> linkable(m_scenario.boards.size());
    // For example, board 0 with linkable a and b and board 1 with linkable c give the order (0,a),
    // (1,c), (0,b).
    size_t rounds = 0;
    for (size_t board = 0; board < linkable.size(); ++board) {
        const std::vector<SimVariable>& variables = m_scenario.boards[board].variables;
        for (size_t i = 0; i < variables.size(); ++i)
            if (variables[i].linkable) linkable[board].push_back(i);
        rounds = std::max(rounds, linkable[board].size());
    }
    std::vector<std::pair<int, size_t>> order;
    for (size_t round = 0; round < rounds; ++round)
        for (size_t board = 0; board < linkable.size(); ++board)
            if (round < linkable[board].size()) order.emplace_back(static_cast<int>(board), linkable[board][round]);
    // Each slot keeps its own position in load.values, so every variable steps through the values
    // on its own.
    std::vector<size_t> nextValue(order.size(), 0);
    const auto begin = m_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(load.from));
    char text[96];
    std::snprintf(text, sizeof text, "load: %g changes per second over %zu variables", load.rate, order.size());
    m_transcript.Note(text);
    uint64_t count = 0;
    for (;; ++count) {
        // Change number count is due count/rate seconds after load.from. A rate of 200 spaces
        // changes 5 ms apart, and a duration of 2 seconds then ends the load after 400 changes.
        const double at = static_cast<double>(count) / load.rate;
        if (load.seconds > 0 && at >= load.seconds) break;
        {
            // Late changes go out at once: the rate holds on average.
            std::unique_lock<std::mutex> lock(m_stopLock);
            auto when = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at));
            if (m_stopped.wait_until(lock, when, [this] { return Stopping(); })) break;
        }
        const size_t slot = count % order.size();
        const auto [board, index] = order[slot];
        std::string value = load.values[nextValue[slot]++ % load.values.size()];
        // The lock is taken here and released inside Change before pushing.
        std::unique_lock<std::mutex> lock(m_lock);
        const auto stamp = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch());
        // "%T" in a value becomes the steady-clock count in microseconds at the moment of the
        // change.
        value = ReplaceAll(value, "%T", std::to_string(stamp.count()));
        Change(lock, board, m_scenario.boards[static_cast<size_t>(board)].variables[index], value);
    }
    // When the loop leaves, count equals the number of changes made.
    m_transcript.Note("load: " + std::to_string(count) + " changes made");
}

// Returns false when the board or the variable is unknown; nothing is pushed then.
bool CTandemSim::SetValue(const std::string& board, const std::string& name, const std::string& value) {
    std::unique_lock<std::mutex> lock(m_lock);
    const int index = FindBoard(board);
    SimVariable* variable = FindVariable(index, name);
    if (!variable) return false;
    Change(lock, index, *variable, value);
    return true;
}

void CTandemSim::Change(std::unique_lock<std::mutex>& lock, int board, SimVariable& variable,
                        const std::string& value) {
    // The value is stored before pushing, so a query answered meanwhile already gets the new
    // value. Connections are matched by board index and by the upper-cased name that a link
    // stored. The lock is released before pushing, so a peer that reads slowly holds up only this
    // caller and not every thread that needs m_lock.
    variable.value = value;
    const std::string line = "!" + variable.pushName + "=" + value;
    const std::string name = ToUpper(variable.name);
    std::vector<std::shared_ptr<CSimConnection>> linked;
    for (const auto& connection : m_connections) {
        if (connection->board == board && connection->linked.count(name)) linked.push_back(connection);
    }
    lock.unlock();
    for (const auto& connection : linked) connection->Push(line);
}

// A board that matches nothing drops no connection; an empty board drops them all.
void CTandemSim::Drop(const std::string& board) {
    for (const auto& connection : Targets(board)) connection->Drop();
}

// An unknown board changes nothing. Showing a board again restores none of its dropped sessions.
void CTandemSim::SetHidden(const std::string& board, bool hidden) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const int index = FindBoard(board);
        if (index < 0) return;
        m_scenario.boards[static_cast<size_t>(index)].hidden = hidden;
    }
    // A board that goes away takes its sessions with it.
    if (hidden) Drop(board);
}

// Every targeted connection is muted for the same number of seconds from its own MuteFor call.
void CTandemSim::Mute(const std::string& board, double seconds) {
    for (const auto& connection : Targets(board)) connection->MuteFor(seconds);
}

// Lines go through Push, so muted connections do not get them.
void CTandemSim::SendLine(const std::string& board, const std::string& line) {
    for (const auto& connection : Targets(board)) connection->Push(line);
}
