/*
 * Starts native threads with _beginthreadex, passing entry and argument through a heap StartBlock
 * that the new thread copies and frees before running the entry. A nonzero stack size is raised to
 * kStackFloor, priorities map the six classes to Windows thread priorities, and joining waits on
 * the thread handle and then closes it.
 */
#include "platform/native_thread.h"

#include <process.h>
#include <windows.h>

#include <algorithm>

namespace {

// The smallest stack a thread gets: the logger, time texts and durable
// writes stay well inside it.
constexpr size_t kStackFloor = 64 * 1024;

struct StartBlock {
    void (*entry)(void*);
    void* argument;
};

unsigned __stdcall ThreadMain(void* raw) {
    StartBlock block = *static_cast<StartBlock*>(raw);
    delete static_cast<StartBlock*>(raw);
    block.entry(block.argument);
    return 0;
}

}  // namespace

bool NativeThreadCreate(NativeThread& thread, size_t stackBytes, void (*entry)(void*), void* argument,
                        int* error) {
    // 0 leaves the system default; 16 KiB becomes 64 KiB.
    const size_t size = stackBytes == 0 ? 0 : std::max(stackBytes, kStackFloor);
    auto* block = new StartBlock{entry, argument};
    // With STACK_SIZE_PARAM_IS_A_RESERVATION the size is the reserved stack, not the committed
    // one.
    const uintptr_t handle = _beginthreadex(nullptr, static_cast<unsigned>(size), ThreadMain, block,
                                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) {
        delete block;
        if (error) *error = static_cast<int>(GetLastError());
        return false;
    }
    thread.handle = handle;
    thread.valid = true;
    return true;
}

bool NativeThreadJoin(NativeThread& thread) {
    if (!thread.valid) return false;
    HANDLE handle = reinterpret_cast<HANDLE>(thread.handle);
    const bool joined = WaitForSingleObject(handle, INFINITE) == WAIT_OBJECT_0;
    // The handle is closed whatever the wait gave, and the thread is then marked invalid.
    CloseHandle(handle);
    thread.valid = false;
    return joined;
}

bool NativeThreadSetPriority(int priority, int* error) {
    static constexpr int kPriorities[] = {THREAD_PRIORITY_LOWEST,       THREAD_PRIORITY_BELOW_NORMAL,
                                          THREAD_PRIORITY_NORMAL,       THREAD_PRIORITY_ABOVE_NORMAL,
                                          THREAD_PRIORITY_HIGHEST,      THREAD_PRIORITY_TIME_CRITICAL};
    // An index outside 0..5 gives normal priority.
    const int wanted = priority >= 0 && priority <= 5 ? kPriorities[priority] : THREAD_PRIORITY_NORMAL;
    if (GetThreadPriority(GetCurrentThread()) == wanted) return true;
    if (!SetThreadPriority(GetCurrentThread(), wanted)) {
        if (error) *error = static_cast<int>(GetLastError());
        return false;
    }
    return true;
}

uint32_t NativeThreadId() {
    return GetCurrentThreadId();
}
