/*
 * Reads process facts from /proc on Linux. ProcessAlive takes the state letter from
 * /proc/<pid>/stat; ProcessIsThisProgram compares the device and inode of both /proc/.../exe files
 * and falls back to comparing their link targets. StopProcess sends SIGTERM or SIGKILL, and
 * WaitProcessEnd polls ProcessAlive until the deadline.
 */
#include "platform/process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace {

std::string ReadLink(const std::string& path) {
    std::vector<char> buffer(4096);
    // readlink adds no terminating NUL, so the length it returns builds the string; 0 or an error
    // gives "".
    ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    std::string target(buffer.data(), static_cast<size_t>(n));
    // A program rebuilt while running shows its old file as deleted.
    static const std::string kDeleted = " (deleted)";
    // "/opt/app (deleted)" becomes "/opt/app".
    if (target.size() > kDeleted.size() && target.compare(target.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        target.resize(target.size() - kDeleted.size());
    return target;
}

}  // namespace

uint32_t CurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}

std::string SelfExecutablePath() {
    return ReadLink("/proc/self/exe");
}

bool ProcessAlive(uint32_t pid) {
    if (pid == 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return false;
    // The command name in parentheses may hold spaces or ')', so the last ')' is sought: "42 (my
    // prog) S 1" gives 'S' at close + 2.
    size_t close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) return false;
    char state = line[close + 2];
    // 'Z' is a zombie and 'X' a dead process.
    return state != 'Z' && state != 'X';
}

bool ProcessIsThisProgram(uint32_t pid) {
    if (pid == 0 || pid == CurrentProcessId()) return false;
    const std::string other = "/proc/" + std::to_string(pid) + "/exe";
    struct stat mine{}, theirs{};
    if (stat("/proc/self/exe", &mine) == 0 && stat(other.c_str(), &theirs) == 0 &&
        mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino)
        return true;
    // When either stat fails, the link targets are compared instead.
    const std::string path = ReadLink(other);
    return !path.empty() && path == SelfExecutablePath();
}

bool StopProcess(uint32_t pid, bool force, int* error) {
    if (pid == 0 || kill(static_cast<pid_t>(pid), force ? SIGKILL : SIGTERM) != 0) {
        // pid 0 is turned away, as kill with 0 signals the whole process group.
        if (error) *error = pid == 0 ? ESRCH : errno;
        return false;
    }
    return true;
}

bool WaitProcessEnd(uint32_t pid, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // A zero or negative time-out leaves a deadline already passed, so a live process gives false
    // after one check.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ProcessAlive(pid)) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
