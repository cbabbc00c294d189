/*
 * Performs the crash-time calls with plain system calls and fixed buffers. CrashSafeCallsPrepare
 * caches the local UTC offset and the posix_spawn attribute and file-action objects, which later
 * calls only read; CrashSafeStartProgram uses them when preparation ran and the defaults
 * otherwise. CrashSafeLocalTime adds the cached offset to the clock and converts with its own date
 * arithmetic rather than the zone rules.
 */
#include "platform/crash_safe_calls.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

extern char** environ;

namespace {

constexpr mode_t kPrivateDirectoryMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
constexpr int kMaxArguments = 32;
constexpr size_t kMaxPath = 4096;

// Set up by CrashSafeCallsPrepare; both allocate.
bool g_prepared = false;
posix_spawnattr_t g_spawnAttributes;
posix_spawn_file_actions_t g_spawnActions;
long g_utcOffsetSeconds = 0;

// Our own directory: created now or earlier, not a link, not writable by
// anyone else (the temporary folder is shared).
bool IsPrivateDirectory(const char* path) {
    struct stat info{};
    return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(long days, int& year, int& month, int& day) {
    // The shift makes day 0 fall on 0000-03-01, putting each leap day at the end of a computed
    // year; 146097 is the day count of a 400-year Gregorian cycle. Example: days 0 gives era 4,
    // dayOfEra 135080, yearOfEra 369, dayOfYear 306, monthIndex 10, so 1970-01-01.
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const long dayOfEra = days - era * 146097;
    const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

void CrashSafeCallsPrepare() {
    if (g_prepared) return;
    const time_t now = time(nullptr);
    struct tm local{};
    // tm_gmtoff is seconds east of UTC at this moment; if localtime_r fails the offset stays 0 and
    // times are in UTC.
    if (localtime_r(&now, &local)) g_utcOffsetSeconds = local.tm_gmtoff;

    // The reporting program gets a clean start: no signal blocked or
    // ignored, no file of ours but the standard ones.
    posix_spawnattr_init(&g_spawnAttributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&g_spawnAttributes, &none);
    sigset_t all;
    sigfillset(&all);
    // SIGKILL and SIGSTOP cannot be caught or ignored, so they are left out of the set reset to
    // default.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigdefault(&g_spawnAttributes, &all);
    posix_spawnattr_setflags(&g_spawnAttributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_init(&g_spawnActions);
    // In the child, every descriptor above standard error is closed, whatever its close-on-exec
    // flag.
    posix_spawn_file_actions_addclosefrom_np(&g_spawnActions, STDERR_FILENO + 1);
    g_prepared = true;
}

bool CrashSafeMakeDirs(const char* path) {
    char partial[kMaxPath];
    size_t length = 0;
    for (; path[length] != '\0'; ++length) {
        // A path of 4096 characters or more gives false before its remaining parents are made.
        if (length + 1 >= sizeof partial) return false;
        // Each parent prefix is made in turn, skipping the empty prefix of an absolute path; mkdir
        // errors such as an existing directory are ignored and only the final check decides.
        // Example: /tmp/a/b makes /tmp, then /tmp/a, then /tmp/a/b.
        if (path[length] == '/' && length > 0) {
            partial[length] = '\0';
            mkdir(partial, kPrivateDirectoryMode);
        }
        partial[length] = path[length];
    }
    partial[length] = '\0';
    if (length == 0) return false;
    mkdir(partial, kPrivateDirectoryMode);
    return IsPrivateDirectory(partial);
}

bool CrashSafeFileExists(const char* path) {
    struct stat info{};
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool CrashSafeCopyFile(const char* source, const char* destination) {
    const int in = open(source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    const int out = open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    if (out < 0) {
        close(in);
        return false;
    }
    char buffer[4096];
    bool ok = true;
    for (;;) {
        const ssize_t count = read(in, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) ok = false;
        if (count <= 0) break;
        for (ssize_t done = 0; done < count && ok;) {
            const ssize_t written = write(out, buffer + done, static_cast<size_t>(count - done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) ok = false;
            else done += written;
        }
        if (!ok) break;
    }
    close(in);
    // A failed close of the destination counts as failure, since written data may not have reached
    // the file.
    if (close(out) != 0) ok = false;
    return ok;
}

bool CrashSafeDeleteFile(const char* path) {
    return unlink(path) == 0;
}

bool CrashSafeRemoveDirectory(const char* path) {
    return rmdir(path) == 0;
}

bool CrashSafeStartProgram(const char* program, const char* const* arguments) {
    char* argv[kMaxArguments + 2];
    int count = 0;
    argv[count++] = const_cast<char*>(program);
    // Only the first kMaxArguments items are passed; any further ones are dropped.
    for (int i = 0; arguments && arguments[i] && i < kMaxArguments; ++i) argv[count++] = const_cast<char*>(arguments[i]);
    argv[count] = nullptr;
    pid_t pid = 0;
    // posix_spawn starts the child without fork handlers and without the
    // heap; a program that cannot be run is reported at once, not waited for.
    return posix_spawn(&pid, program, g_prepared ? &g_spawnActions : nullptr, g_prepared ? &g_spawnAttributes : nullptr,
                       argv, environ) == 0;
}

CrashLocalTime CrashSafeLocalTime() {
    struct timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long seconds = static_cast<long>(now.tv_sec) + g_utcOffsetSeconds;
    long days = seconds / 86400;
    long rest = seconds % 86400;
    // For a local time before 1970 the remainder is negative; for example seconds -1 gives days -1
    // and rest 86399, which is 23:59:59 on the day before.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    CrashLocalTime local{};
    CivilFromDays(days, local.year, local.month, local.day);
    local.hour = static_cast<int>(rest / 3600);
    local.minute = static_cast<int>(rest / 60 % 60);
    local.second = static_cast<int>(rest % 60);
    return local;
}

uint32_t CrashSafeProcessId() {
    return static_cast<uint32_t>(getpid());
}
