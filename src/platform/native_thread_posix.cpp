/*
 * Starts native threads with pthreads, handing entry and argument to the new thread through a heap
 * StartBlock that the thread copies and frees before it runs the entry. A nonzero stack size is
 * raised to at least kStackFloor and PTHREAD_STACK_MIN. Priorities become per-thread nice values
 * set through the Linux thread id, which NativeThreadId also returns.
 */
#include "platform/native_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

// The smallest stack a thread gets. Measured: a thread that logs, formats
// times and writes files durably touches about 9 KiB; glibc also keeps the
// thread's TLS there. Sanitizer runtimes need far more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStackFloor = 1024 * 1024;
#else
constexpr size_t kStackFloor = 64 * 1024;
#endif

struct StartBlock {
    void (*entry)(void*);
    void* argument;
};

// The block is copied out and freed first, so it does not outlive the start, however long entry
// runs.
void* ThreadMain(void* raw) {
    StartBlock block = *static_cast<StartBlock*>(raw);
    delete static_cast<StartBlock*>(raw);
    block.entry(block.argument);
    return nullptr;
}

// Nice values for the priority classes 0..5.
int NiceFor(int priority) {
    // Priority 2 gives nice 0; an index outside 0..5 also gives 0.
    static constexpr int kNice[] = {10, 5, 0, -5, -10, -20};
    return priority >= 0 && priority <= 5 ? kNice[priority] : 0;
}

}  // namespace

bool NativeThreadCreate(NativeThread& thread, size_t stackBytes, void (*entry)(void*), void* argument,
                        int* error) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackBytes != 0) {
        // A request of 16 KiB becomes 64 KiB, or PTHREAD_STACK_MIN when that is larger.
        size_t size = std::max({stackBytes, kStackFloor, static_cast<size_t>(PTHREAD_STACK_MIN)});
        pthread_attr_setstacksize(&attributes, size);
    }
    // The new thread owns the block; it is deleted here only when no thread was made.
    auto* block = new StartBlock{entry, argument};
    pthread_t id;
    int result = pthread_create(&id, &attributes, ThreadMain, block);
    pthread_attr_destroy(&attributes);
    if (result != 0) {
        delete block;
        // pthread_create returns its error code rather than setting errno.
        if (error) *error = result;
        return false;
    }
    thread.handle = static_cast<uintptr_t>(id);
    thread.valid = true;
    return true;
}

bool NativeThreadJoin(NativeThread& thread) {
    if (!thread.valid) return false;
    int result = pthread_join(static_cast<pthread_t>(thread.handle), nullptr);
    // Cleared whatever the result, so a second join returns false.
    thread.valid = false;
    return result == 0;
}

bool NativeThreadSetPriority(int priority, int* error) {
    const int nice = NiceFor(priority);
    const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
    // getpriority may return -1 as a valid nice value, so errno is cleared to tell an error apart.
    errno = 0;
    int current = getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && current == nice) return true;
    if (setpriority(PRIO_PROCESS, tid, nice) != 0) {
        if (error) *error = errno;
        return false;
    }
    return true;
}

uint32_t NativeThreadId() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}
