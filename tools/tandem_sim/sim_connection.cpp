/*
 * Serves one client connection of the simulator. A thread runs Serve, which splits the received
 * bytes into command lines and hands each to Handle. Handle either runs the actions of the first
 * matching unused scenario rule, or builds the device server's own answer through DefaultAnswer
 * and Login; both read the shared scenario and this connection's login and link state under the
 * simulator's lock. Every write takes the write lock, in SendBytes or per chunk in Flood, so lines
 * from this thread, pushes from other threads and floods stay whole and in transcript order. Drop,
 * MuteFor and Push come from other threads and share only atomics and the write lock with Serve.
 */
#include "sim_connection.h"

#include <chrono>
#include <cstdio>

#include "base/text.h"
#include "tandem_sim.h"

namespace {

// How often a connection's thread looks for the simulator's stop.
constexpr int kReceiveSliceMs = 100;
// A command line longer than this is not a command.
constexpr size_t kMaxCommand = 65536;
// Flooding writes this many bytes at a time.
constexpr size_t kFloodChunk = 65536;

// Uses the steady clock, so mute deadlines do not move when the wall clock is set.
long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Returns false for an empty string, so callers can test the last character without checking the
// size first.
bool EndsWith(const std::string& text, char c) {
    return !text.empty() && text.back() == c;
}

}  // namespace

// Each byte is bits 16 to 23 of the seed after one multiply-and-add step, and a line feed is
// replaced by '?' so the output stays one line. The seed is updated through the reference, so
// successive calls continue the sequence. Zero bytes give an empty string.
std::string SimGarbage(size_t bytes, unsigned& seed) {
    std::string text;
    for (size_t i = 0; i < bytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        char c = static_cast<char>((seed >> 16) & 0xFF);
        text += c == '\n' ? '?' : c;
    }
    return text;
}

// The garbage seed is derived from the connection number and kept in this object, so each
// connection's sequence is separate from the event thread's seed.
CSimConnection::CSimConnection(CTandemSim& sim, CTcpSocket socket, int number)
    : m_sim(sim), m_socket(std::move(socket)), m_number(number), m_random(static_cast<unsigned>(number) * 7919u) {}

// Runs on the connection's own thread until the peer closes, Drop is called, the simulator stops,
// or an unfinished line grows too long. It then shuts the socket and sets m_done, so Reap can join
// the thread without waiting.
void CSimConnection::Serve() {
    std::string received;
    char chunk[4096];
    while (!m_sim.Stopping() && !m_dropped) {
        // The 100 ms receive limit lets the loop notice Stopping and m_dropped while the peer is
        // silent.
        int length = m_socket.Receive(chunk, sizeof chunk, kReceiveSliceMs);
        if (length == CTcpSocket::kTimedOut) continue;
        // Zero or a negative result ends the connection. It is logged as a peer close only when
        // neither Drop nor Stop caused it.
        if (length <= 0) {
            if (!m_dropped && !m_sim.Stopping()) m_sim.m_transcript.Connection(m_number, "closed by peer");
            break;
        }
        received.append(chunk, static_cast<size_t>(length));
        size_t feed;
        // Several commands may arrive in one chunk, and one command may span several chunks; bytes
        // after the last line feed stay in received for the next pass. The m_dropped test stops
        // handling the remaining lines once a scripted close has run.
        while (!m_dropped && (feed = received.find('\n')) != std::string::npos) {
            std::string line = received.substr(0, feed);
            received.erase(0, feed + 1);
            // A CR LF ending is treated as LF, so "LOGIN a,b\r\n" is handled as "LOGIN a,b".
            if (EndsWith(line, '\r')) line.pop_back();
            Handle(line);
        }
        // Only the unfinished tail counts here: 70000 bytes without a line feed end the
        // connection, while any number of short lines do not.
        if (received.size() > kMaxCommand) {
            m_sim.m_transcript.Connection(m_number, "command longer than " + std::to_string(kMaxCommand) +
                                                        " bytes, connection dropped");
            break;
        }
    }
    m_socket.Shutdown();
    m_done = true;
}

// The exchange makes only the first call log and shut the socket, whether it comes from a scripted
// close, an event or Stop. A drop after Serve ended, or during Stop, is not logged.
void CSimConnection::Drop() {
    if (!m_dropped.exchange(true)) {
        if (!m_done && !m_sim.Stopping()) m_sim.m_transcript.Connection(m_number, "dropped");
        m_socket.Shutdown();
    }
}

// The new deadline replaces any earlier one, so a shorter mute can end a longer one early.
// Fractions below a millisecond are cut off: 0.0015 s mutes for 1 ms. The transcript shows the
// value with %g, for example "muted for 2.5 s".
void CSimConnection::MuteFor(double seconds) {
    m_mutedUntilMs = NowMs() + static_cast<long long>(seconds * 1000);
    char text[64];
    std::snprintf(text, sizeof text, "muted for %g s", seconds);
    m_sim.m_transcript.Connection(m_number, text);
}

// The deadline starts at zero, so a connection that was never muted is not muted.
bool CSimConnection::Muted() const {
    return NowMs() < m_mutedUntilMs.load();
}

// Used for lines that arrive unasked, such as value changes and event lines. Replies to commands
// use Send directly.
void CSimConnection::Push(const std::string& line) {
    if (!Muted()) Send(line);
}

bool CSimConnection::Send(const std::string& line) {
    return SendBytes(line + "\n", line);
}

// Logging inside the write lock keeps the transcript in the order the bytes went out. Returns
// false when the connection was dropped or the send failed; the shown callers ignore the result.
bool CSimConnection::SendBytes(const std::string& bytes, const std::string& shown) {
    std::lock_guard<std::mutex> guard(m_writeLock);
    if (m_dropped || !m_socket.SendAll(bytes.data(), bytes.size())) return false;
    m_sim.m_transcript.Sent(m_number, shown);
    return true;
}

// Every command is logged, even while muted, and a muted connection then answers nothing. Rules
// are tried in scenario order, and the first unused one that matches wins. Its actions are copied
// so they can run after m_lock is released, because waits and sends must not hold the lock that
// pushes and logins need.
void CSimConnection::Handle(const std::string& command) {
    m_sim.m_transcript.Received(m_number, command);
    if (Muted()) return;
    const std::string upper = ToUpper(command);
    std::vector<SimAction> actions;
    bool scripted = false;
    {
        std::lock_guard<std::mutex> guard(m_sim.m_lock);
        const auto& rules = m_sim.m_scenario.rules;
        for (size_t i = 0; i < rules.size() && !scripted; ++i) {
            const SimRule& rule = rules[i];
            if (m_sim.m_ruleUsed[i]) continue;
            // A rule that names a board applies only to a connection currently logged in to that
            // board. A rule with no board applies to every connection.
            if (!rule.board.empty() && (board < 0 || board != m_sim.FindBoard(rule.board))) continue;
            // A trailing '*' makes the rule a prefix match against the upper-cased command, so
            // rule "SET*" matches "set volume=3". Otherwise the whole upper-cased command must
            // equal the rule.
            bool matches = EndsWith(rule.command, '*')
                               ? StartsWith(upper, rule.command.substr(0, rule.command.size() - 1))
                               : upper == rule.command;
            if (!matches) continue;
            // A once rule is marked used while still under the lock, so two connections cannot
            // both take it.
            if (rule.once) m_sim.m_ruleUsed[i] = true;
            actions = rule.actions;
            scripted = true;
        }
    }
    if (scripted) {
        Run(actions, command);
    } else {
        Answer(command);
    }
}

// Actions run in order on this connection's thread, so no further commands from this peer are
// handled while a script waits or floods. Each step first checks for a drop or stop, so a close
// action or Stop ends the rest of the script.
void CSimConnection::Run(const std::vector<SimAction>& actions, const std::string& command) {
    for (const SimAction& action : actions) {
        if (m_dropped || m_sim.Stopping()) return;
        switch (action.kind) {
        case SimAction::Kind::kAnswer:
            Answer(command);
            break;
        case SimAction::Kind::kReply:
            Send(action.text);
            break;
        case SimAction::Kind::kRaw:
            // Raw text goes out without a line feed; the transcript marks it as such.
            SendBytes(action.text, action.text + " (no line feed)");
            break;
        case SimAction::Kind::kWait:
            // Pause returns early when the simulator stops, and the next pass of the loop then
            // leaves.
            m_sim.Pause(action.number);
            break;
        case SimAction::Kind::kLong:
            Send(std::string(static_cast<size_t>(action.number), 'x'));
            break;
        case SimAction::Kind::kGarbage:
            Send(SimGarbage(static_cast<size_t>(action.number), m_random));
            break;
        case SimAction::Kind::kClose:
            Drop();
            break;
        case SimAction::Kind::kFlood:
            Flood(action.text, action.number);
            break;
        }
    }
}

// The answer is built under the simulator's lock and sent after releasing it. The pushed value
// goes after the answer lines, so a link's "OK" comes before its "!name=value".
void CSimConnection::Answer(const std::string& command) {
    std::vector<std::string> lines;
    std::string push;
    {
        std::lock_guard<std::mutex> guard(m_sim.m_lock);
        DefaultAnswer(command, lines, push);
    }
    for (const std::string& line : lines) Send(line);
    if (!push.empty()) Send(push);
}

// Called under the simulator's lock.
void CSimConnection::DefaultAnswer(const std::string& command, std::vector<std::string>& lines, std::string& push) {
    // The checks run in a fixed order: FORCEREPLY and LOGIN work before login, and every other
    // command needs a session. A command ending in '?' is a query and one ending in '!' is a link;
    // the rest of the command is the variable name.
    const SimScenario& scenario = m_sim.m_scenario;
    const std::string upper = ToUpper(command);
    if (upper == "FORCEREPLY") {
        if (scenario.handshakeReady) lines.push_back("READY");
        lines.push_back("OK");
        return;
    }
    if (StartsWith(upper, "LOGIN ")) {
        Login(command.substr(6), lines);
        return;
    }
    if (!loggedIn) {
        lines.push_back("*" + command + " : not logged in");
        return;
    }
    const bool query = EndsWith(command, '?');
    const bool link = EndsWith(command, '!');
    // A board below zero after login means the login listed the boards instead of choosing one, so
    // queries and links get "no target".
    if (board < 0) {
        lines.push_back("*" + command + (query || link ? " : no target" : " : unknown command"));
        return;
    }
    const SimBoard& target = scenario.boards[static_cast<size_t>(board)];
    if (upper == "INFO.BOARD?") {
        lines = {"+Serial= " + target.serial, "+Type= " + target.boardType, "+Label= " + target.label, "OK"};
        return;
    }
    if (upper == "INFO.ETHERNET?") {
        lines = {"+Type= " + target.ethernetType, "+Address= " + target.address, "OK"};
        return;
    }
    if (upper == "INFO.PROCESS?") {
        lines = {"+Type= " + target.processType, "OK"};
        return;
    }
    if (!query && !link) {
        lines.push_back("*" + command + " : unknown command");
        return;
    }
    // The last character is cut off to get the name: "Volume?" looks up "Volume".
    SimVariable* variable = m_sim.FindVariable(board, command.substr(0, command.size() - 1));
    if (!variable) {
        lines.push_back("*" + command + " : unknown variable");
    } else if (query) {
        // A query is answered with the bare value and no "OK" line.
        lines.push_back(variable->value);
    } else if (!variable->linkable) {
        lines.push_back("*" + command + " : cannot be linked");
    } else {
        // The name is stored upper-cased because Change matches connections by the upper-cased
        // variable name. With pushOnLink, the current value is pushed at once after "OK".
        linked.insert(ToUpper(variable->name));
        lines.push_back("OK");
        if (scenario.pushOnLink) push = "!" + variable->pushName + "=" + variable->value;
    }
}

// "LOGIN target,user,password" or "LOGIN user,password"; under the lock.
void CSimConnection::Login(const std::string& arguments, std::vector<std::string>& lines) {
    // Arguments keep their original case; only the command word was matched upper-cased. With
    // three parts, the first is the board's address.
    const SimScenario& scenario = m_sim.m_scenario;
    std::vector<std::string> parts = Split(arguments, ',');
    if (parts.size() != 2 && parts.size() != 3) {
        lines.push_back("*LOGIN : bad arguments");
        return;
    }
    const bool targeted = parts.size() == 3;
    const std::string& user = parts[targeted ? 1 : 0];
    const std::string& password = parts[targeted ? 2 : 1];
    // Credentials are compared only when the scenario asks for it; otherwise any user and password
    // pass.
    if (scenario.checkCredentials && (user != scenario.user || password != scenario.password)) {
        lines.push_back("*LOGIN : access denied");
        return;
    }
    // Until the scenario's loading time has passed since the simulator started, every login is
    // refused.
    if (m_sim.Seconds() < scenario.loadingSeconds) {
        lines.push_back("*LOGIN : target is loading");
        return;
    }
    if (targeted) {
        int index = m_sim.FindBoard(parts[0]);
        // A hidden board is reported the same way as a missing one.
        if (index < 0 || scenario.boards[static_cast<size_t>(index)].hidden) {
            lines.push_back("*LOGIN " + parts[0] + " : unknown target");
            return;
        }
        if (m_sim.Seconds() < scenario.boards[static_cast<size_t>(index)].loadingSeconds) {
            lines.push_back("*LOGIN " + parts[0] + " : target is loading");
            return;
        }
        // A new login replaces the board and forgets every link of the earlier session.
        board = index;
        loggedIn = true;
        linked.clear();
        lines.push_back("OK");
        return;
    }
    size_t boards = 0;
    for (const SimBoard& each : scenario.boards) boards += each.hidden ? 0 : 1;
    // The list is shown always in kAlways mode. In kAuto mode it is shown unless exactly one board
    // is visible, so three visible boards give a list and one gives a plain "OK".
    bool list = scenario.listMode == SimScenario::ListMode::kAlways ||
                (scenario.listMode == SimScenario::ListMode::kAuto && boards != 1);
    loggedIn = true;
    linked.clear();
    // Without a list, the session takes the first visible board. If none is visible, board stays
    // -1 and later queries get "no target".
    if (!list) {
        board = -1;
        for (size_t i = 0; i < scenario.boards.size() && board < 0; ++i)
            if (!scenario.boards[i].hidden) board = static_cast<int>(i);
        lines.push_back("OK");
        return;
    }
    // After a list the session has no board. Each visible board is shown as "label : address
    // (type)", and a "?" line ends the list.
    board = -1;
    for (const SimBoard& each : scenario.boards) {
        if (each.hidden) continue;
        lines.push_back(each.label + " : " + each.address + " (" + each.boardType + ")");
    }
    lines.push_back("?");
}

// Pushes a run of changes of one variable as fast as the peer takes them.
void CSimConnection::Flood(const std::string& name, long count) {
    // Falls back to the given name when the board or the variable is unknown.
    std::string pushName = name;
    {
        std::lock_guard<std::mutex> guard(m_sim.m_lock);
        if (SimVariable* variable = m_sim.FindVariable(board, name)) pushName = variable->pushName;
    }
    m_sim.m_transcript.Connection(m_number, "flood of " + std::to_string(count) + " lines of " + pushName);
    std::string chunk;
    // Lines "!name=0" up to "!name=99" repeat. They are sent once the chunk reaches 65536 bytes,
    // and the remainder at the end. The write lock is held only per chunk, so other lines can go
    // out between chunks but never inside a line. The flood's lines are not logged one by one.
    for (long i = 0; i < count && !m_dropped && !m_sim.Stopping(); ++i) {
        chunk += '!';
        chunk += pushName;
        chunk += '=';
        chunk += std::to_string(i % 100);
        chunk += '\n';
        if (chunk.size() >= kFloodChunk || i + 1 == count) {
            std::lock_guard<std::mutex> guard(m_writeLock);
            // A failed send ends the flood without the "flood done" note.
            if (!m_socket.SendAll(chunk.data(), chunk.size())) return;
            chunk.clear();
        }
    }
    m_sim.m_transcript.Connection(m_number, "flood done");
}
