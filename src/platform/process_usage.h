#pragma once
// What this process uses now, for its own metrics.

#include <cstdint>

struct ProcessUsage {
    double cpuSeconds = 0;       // user and system, all threads
    uint64_t residentBytes = 0;
    uint64_t virtualBytes = 0;
    uint32_t openFiles = 0;      // open descriptors (handles)
};

// False when a figure cannot be had; the others are still filled.
bool ReadProcessUsage(ProcessUsage& usage);
