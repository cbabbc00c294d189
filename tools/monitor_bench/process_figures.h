#pragma once
// What Linux tells of a running process: its memory and the CPU time of its
// threads (from /proc). A pid of 0 means this process.

#include <cstdint>

struct ProcessMemory {
    long rssKb = 0;    // VmRSS: resident now
    long hwmKb = 0;    // VmHWM: the most it was resident
    int threads = 0;
};

// False when the process is gone.
bool ReadProcessMemory(uint32_t pid, ProcessMemory& memory);

// Seconds on a CPU of all the process's threads that live now (their
// scheduler run times, to the nanosecond); false when the process is gone.
bool ReadProcessCpuSeconds(uint32_t pid, double& seconds);

// The machine's CPU counters (/proc/stat): time busy and time in all, in
// clock ticks over all cores.
struct MachineTicks {
    unsigned long long busy = 0;
    unsigned long long total = 0;
};
bool ReadMachineTicks(MachineTicks& ticks);
// How busy the machine was between two readings, in % of all its cores.
double BusyPercent(const MachineTicks& from, const MachineTicks& to);
