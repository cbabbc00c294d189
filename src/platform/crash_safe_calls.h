#pragma once
// The system calls a crash report makes on the crashed thread (see
// crash_trap.h): none of them uses the heap, stdio or a lock that another
// thread of the program may hold, and none of them waits for anything
// outside the process. Paths are terminated texts; every failure is only a
// false result (a crashed process has nobody to tell).

#include <cstdint>

// Takes what the calls below need from the heap or the system, once, while
// the program is still sound (the spawning set-up, the local time offset).
// Called from the main thread before a report can be wanted.
void CrashSafeCallsPrepare();

// Creates the directory and every missing parent, owner-only access.
bool CrashSafeMakeDirs(const char* path);
bool CrashSafeFileExists(const char* path);
// A new copy of source at destination (owner-only access).
bool CrashSafeCopyFile(const char* source, const char* destination);
bool CrashSafeDeleteFile(const char* path);
// Removes an empty directory.
bool CrashSafeRemoveDirectory(const char* path);

// Starts program with arguments (a null-terminated list of the items after
// the program itself), at normal priority, with the environment of this
// process and nothing else of it: no open files beyond the standard ones,
// no blocked or caught signals. Does not wait for it. Where the system
// passes one command line instead of a list, the line is the program in
// double quotes, a blank, and each item followed by a blank, so items are
// written in the form the program reads from such a line. True when the
// program was started.
bool CrashSafeStartProgram(const char* program, const char* const* arguments);

struct CrashLocalTime {
    int year, month, day, hour, minute, second;
};
// The local time now, with the time zone offset of the moment
// CrashSafeCallsPrepare ran (reading the zone rules anew is not safe here).
CrashLocalTime CrashSafeLocalTime();
uint32_t CrashSafeProcessId();
