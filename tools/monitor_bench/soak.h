#pragma once
// The soak mode of monitor_perftest: the monitor runs for a long time
// against 100 boards whose values keep changing, a device server that goes
// away and comes back every few minutes, and bus clients that connect, ask
// and leave. It prints the monitor's memory, threads and open descriptors
// at the start and at the end (they must not grow), the lines lost, and
// whether every state file is whole afterwards.

struct SoakOptions {
    double minutes = 60;
    double dropEverySeconds = 180;  // the device server's drops; 0: minutes * 20 s, at most 180 s
    double rate = 50;               // value changes per second over all boards
};

// 0 when the soak ran to its end (whatever it measured), 1 when it could
// not run.
int RunSoak(const SoakOptions& options);
