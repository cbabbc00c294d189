#pragma once
// Native threads: creation with an explicit stack size, joining, the calling
// thread's priority and identifier. CThread (base/thread.h) builds on this.

#include <cstddef>
#include <cstdint>

struct NativeThread {
    uintptr_t handle = 0;
    bool valid = false;
};

// Starts entry(argument) on a new thread. stackBytes 0 takes the system
// default; any other size is raised to a floor that keeps libc and the
// logger safe. False with *error = the system error code when creation fails.
bool NativeThreadCreate(NativeThread& thread, size_t stackBytes, void (*entry)(void*), void* argument,
                        int* error);
// Waits for the thread's end and releases it.
bool NativeThreadJoin(NativeThread& thread);
// Gives the calling thread one of the six priority classes (0 lowest,
// 2 normal, 5 time critical). False with *error set when the system refuses
// (raising above normal needs privileges).
bool NativeThreadSetPriority(int priority, int* error);
// The calling thread's system-wide identifier (as shown in log lines).
uint32_t NativeThreadId();
