#pragma once
// What the fault handler knows of a fault on this platform; shared by the
// handler (crash_trap_posix.cpp) and the dump writer (crash_dump_posix.cpp).

#include <signal.h>
#include <sys/types.h>

struct CrashContext {
    int signal;
    const siginfo_t* info;
    const void* machineContext;  // the ucontext_t of the crashed thread
    pid_t threadId;
};
