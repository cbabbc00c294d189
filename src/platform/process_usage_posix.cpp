/*
 * Fills ProcessUsage from getrusage, /proc/self/statm and a count of /proc/self/fd entries. Each
 * figure is read on its own, and a failure only clears the result flag.
 */
#include "platform/process_usage.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

bool ReadProcessUsage(ProcessUsage& usage) {
    bool complete = true;
    rusage own {};
    if (getrusage(RUSAGE_SELF, &own) == 0) {
        // Seconds and microseconds are summed apart: 1 s 600000 us of user plus 0 s 500000 us of
        // system gives 2.1 s.
        usage.cpuSeconds = static_cast<double>(own.ru_utime.tv_sec + own.ru_stime.tv_sec) +
                           static_cast<double>(own.ru_utime.tv_usec + own.ru_stime.tv_usec) / 1e6;
    } else {
        complete = false;
    }
    // statm: sizes in pages, the whole and the resident set first.
    unsigned long long pages = 0;
    unsigned long long resident = 0;
    // The "e" in the mode asks glibc for close-on-exec.
    FILE* statm = std::fopen("/proc/self/statm", "re");
    if (statm && std::fscanf(statm, "%llu %llu", &pages, &resident) == 2) {
        const auto pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        usage.virtualBytes = pages * pageSize;
        // 1000 pages of 4096 bytes give 4096000 bytes.
        usage.residentBytes = resident * pageSize;
    } else {
        complete = false;
    }
    if (statm) std::fclose(statm);
    if (DIR* fds = opendir("/proc/self/fd")) {
        uint32_t count = 0;
        while (const dirent* entry = readdir(fds))
            if (entry->d_name[0] != '.') ++count;
        closedir(fds);
        // "." and ".." are skipped by their leading dot; the directory opened for the listing
        // holds one descriptor of its own.
        usage.openFiles = count > 0 ? count - 1 : 0;  // less the one listing them
    } else {
        complete = false;
    }
    return complete;
}
