#pragma once
// A scenario of the device-server simulator: the boards it serves, their
// variables, how it answers (including scripted faults), and what happens
// when. The text format is described in README.md beside this file.

#include <string>
#include <vector>

struct SimVariable {
    std::string name;      // as the scenario writes it; looked up ignoring case
    std::string value;
    bool linkable = false; // "name!" is accepted and changes are pushed
    std::string pushName;  // the name in pushed lines ("!<pushName>=<value>")
};

struct SimBoard {
    std::string address;   // the target of "LOGIN target,user,password"
    std::string serial;
    std::string label;
    std::string boardType;
    std::string ethernetType;
    std::string processType;
    double loadingSeconds = 0;  // LOGIN naming it is "loading" until then
    bool hidden = false;        // gone from the device server (events hide, show)
    std::vector<SimVariable> variables;
};

// One step of a scripted answer.
struct SimAction {
    enum class Kind { kAnswer, kReply, kRaw, kWait, kLong, kGarbage, kClose, kFlood };
    Kind kind = Kind::kAnswer;
    std::string text;  // kReply, kRaw: the bytes; kFlood: the variable
    long number = 0;   // kWait: ms; kLong, kGarbage: bytes; kFlood: lines
};

// "on <command> ...": how one command is answered instead of the default.
struct SimRule {
    std::string command;  // upper case; a trailing '*' matches any rest
    std::string board;    // only on connections logged in to this board
    bool once = false;
    std::vector<SimAction> actions;  // empty: no answer at all
};

// "at" / "every": something that happens at a time after the start.
struct SimEvent {
    enum class Kind { kSet, kCycle, kDrop, kMute, kSend, kLong, kGarbage, kHide, kShow };
    Kind kind = Kind::kSet;
    double at = 0;     // seconds after the start of the first occurrence
    double every = 0;  // period in seconds; 0 happens once
    std::string board; // kSet, kCycle, kHide, kShow: required; others: empty means all connections
    std::string name;  // kSet, kCycle: the variable
    std::vector<std::string> values;  // kSet: one; kCycle: taken in turn
    std::string text;  // kSend
    double number = 0; // kMute: seconds; kLong, kGarbage: bytes
    size_t next = 0;   // kCycle: index of the next value
};

// "load": a steady stream of changes over every linkable variable, for
// benchmarks. Change k goes to the next board in turn, each board's
// linkable variables in turn, so the boards share the rate evenly.
struct SimLoad {
    double rate = 0;     // changes per second; 0 is no load
    double from = 0;     // seconds after the start
    double seconds = 0;  // how long it lasts; 0 until the simulator stops
    // Each variable takes them in turn; "%T" in a value becomes the time of
    // the write (microseconds of the steady clock, CLOCK_MONOTONIC).
    std::vector<std::string> values;
};

struct SimScenario {
    enum class ListMode { kAuto, kAlways, kNever };
    bool handshakeReady = false;  // FORCEREPLY answered "READY", then "OK"
    ListMode listMode = ListMode::kAuto;
    bool checkCredentials = false;
    std::string user;
    std::string password;
    double loadingSeconds = 0;  // every LOGIN is "loading" until then
    bool pushOnLink = true;     // "name!" pushes the current value at once
    std::vector<SimBoard> boards;
    std::vector<SimRule> rules;
    std::vector<SimEvent> events;
    SimLoad load;
};

// Parses a scenario text. On failure error holds "<origin>:<line>: <why>".
bool ParseScenario(const std::string& text, const std::string& origin, SimScenario& scenario, std::string& error);
bool LoadScenario(const std::string& path, SimScenario& scenario, std::string& error);
