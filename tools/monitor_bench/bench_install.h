#pragma once
// The monitor's installation for one benchmark run, in a fresh directory:
// its settings files, the variables catalogue, the configuration (written as
// plain XML and encoded by the monitor's own --encode-file), and the
// simulator's scenario. Every board has as many linked variables as alarms,
// one alarm on each (value below 0). Every variable is below 0 at first, so
// the start line of each alarm in the alarm log tells that its board runs;
// then the simulator's load changes the variables, each change the time of
// its write, above and below 0 in turn, so that every change ends or starts
// its alarm and writes one line.

#include <string>

class CTempDir;

// How the simulated device server behaves. Anything but Normal keeps every
// board from running: only the bus is measured then.
enum class DeviceBehaviour {
    Normal,
    Silent,     // answers nothing at all
    ReadyOnly,  // "READY" to the handshake, then nothing
    Late,       // every answer 1.5 s late
    Refused,    // every login refused
    Loading,    // every login answered "target is loading"
};

// The behaviour of a name ("normal", "silent", "ready", "late", "refused",
// "loading"); false for another name.
bool DeviceBehaviourOf(const std::string& name, DeviceBehaviour& behaviour);
const char* DeviceBehaviourName(DeviceBehaviour behaviour);

struct BenchShape {
    int boards = 100;
    int alarms = 20;            // per board
    double rate = 2000;         // changes per second
    double loadFrom = 20;       // seconds after the simulator's start
    double loadSeconds = 10;
    DeviceBehaviour device = DeviceBehaviour::Normal;
};

struct BenchInstall {
    std::string scenario;  // the simulator's scenario file
    std::string alarmLog;  // the file of the log sink; its directory holds nothing else
    std::string cfgDir;    // the monitor's Cfg directory: the boards' state files
};

// The label of an alarm (both counted from 0): "B001A01" for the first.
std::string AlarmLabel(int board, int alarm);

// The port that the simulator names in its first line of standard output
// ("QuorixTandemSim listening on 127.0.0.1:PORT"); empty when it names none.
std::string SimulatorPort(const std::string& firstOutput);

// Writes everything into dir, which is also the monitor's working directory
// (quorixvigilux.conf) and holds its QUORIX_APPDATA ("appdata"). False, with
// the reason in error, when a file cannot be written or encoded.
bool WriteInstall(const CTempDir& dir, const BenchShape& shape, const std::string& monitor, BenchInstall& install,
                  std::string& error);
