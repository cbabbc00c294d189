/*
 * Reads what Linux shows of a process under /proc: memory and thread count from status, and
 * per-thread run time from each task's schedstat. It also reads the machine-wide CPU tick counters
 * from /proc/stat, which BusyPercent turns into a share between two readings.
 */
#include "process_figures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string ProcPath(uint32_t pid) {
    return pid == 0 ? std::string("/proc/self") : "/proc/" + std::to_string(pid);
}

}  // namespace

bool ReadProcessMemory(uint32_t pid, ProcessMemory& memory) {
    std::ifstream status(ProcPath(pid) + "/status");
    if (!status) return false;
    for (std::string line; std::getline(status, line);) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon);
        // atol skips the blanks and stops at " kB", so "VmRSS:    2048 kB" gives 2048. Keys that
        // are absent leave their fields unchanged.
        const long value = std::atol(line.c_str() + colon + 1);
        if (key == "VmRSS") memory.rssKb = value;
        else if (key == "VmHWM") memory.hwmKb = value;
        else if (key == "Threads") memory.threads = static_cast<int>(value);
    }
    return true;
}

bool ReadProcessCpuSeconds(uint32_t pid, double& seconds) {
    // /proc/PID/stat counts in clock ticks, sampled; a thread's schedstat
    // gives its exact run time in nanoseconds.
    std::error_code error;
    std::filesystem::directory_iterator tasks(ProcPath(pid) + "/task", error);
    if (error) return false;
    double total = 0;
    for (const auto& task : tasks) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long runNs = 0;
        // The first field is the run time in nanoseconds. A thread that has ended since the
        // listing fails to open and adds nothing.
        if (schedstat >> runNs) total += static_cast<double>(runNs) / 1e9;
    }
    seconds = total;
    return true;
}

bool ReadMachineTicks(MachineTicks& ticks) {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    // user nice system idle iowait irq softirq steal
    unsigned long long field[8] = {};
    // The first line must be the aggregate "cpu" line, not a single core's line.
    if (!(stat >> cpu) || cpu != "cpu") return false;
    for (unsigned long long& value : field) stat >> value;
    ticks.busy = field[0] + field[1] + field[2] + field[5] + field[6] + field[7];
    // Idle and iowait count as not busy, so total is busy plus those two.
    ticks.total = ticks.busy + field[3] + field[4];
    return true;
}

double BusyPercent(const MachineTicks& from, const MachineTicks& to) {
    const unsigned long long total = to.total - from.total;
    // Two equal readings give 0 instead of a division by zero. With busy going 300→450 and total
    // going 1000→1600, the result is 25%.
    return total == 0 ? 0 : 100.0 * static_cast<double>(to.busy - from.busy) / static_cast<double>(total);
}
