#pragma once
// Crash reporting for the whole program. A hardware fault (an invalid memory
// access, a division by zero, an illegal instruction, a bus error) in any
// thread, once GuardedMain runs, leaves a crash report (debug_report.h)
// handed to the reporting program "qxeventreport" beside the executable,
// and the process ends with kCrashExitCode at once, without destructors or
// atexit work. A fault before GuardedMain ends the process as the system
// does. Threads reach it through CThread, which reports for its body.

constexpr int kCrashExitCode = 3;

// Switches reporting on (the first call; it finds and keeps everything a
// report needs that must come from the heap: the temporary folder, the
// executable's directory), then runs entry(argc, argv) on the calling
// thread, which is itself covered while entry runs, and returns its result.
// The main thread and the service thread run the program through it.
int GuardedMain(int (*entry)(int, char**), int argc, char** argv);
