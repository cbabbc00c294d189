// Runs the program's crash reporting (GuardedMain) and faults on purpose in
// a worker thread, as a board worker would:
//
//   qv_crash_target null-write | divide-by-zero | stack-overflow | two-threads | no-crash
//
// The faulting functions are built without the undefined-behaviour checks
// of the sanitizer build, which would otherwise stop the fault before it
// happens (the hardware fault is what is tested), and without the race
// checks, which would call the two threads' faulting writes a race.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/guarded_main.h"
#include "base/thread.h"
#include "platform/native_thread.h"

#define QV_UNCHECKED __attribute__((noinline, no_sanitize("undefined", "thread")))

namespace {

// A board worker's stack class.
constexpr int kWorkerStackClass = 3;
constexpr int kNormalPriority = 2;

int* volatile g_nowhere = nullptr;
volatile int g_zero = 0;
volatile int g_sink = 0;
// Never reached: the recursion ends only by running over its stack.
volatile int g_bottomless = -1;

QV_UNCHECKED void WriteThroughNull() {
    *g_nowhere = 1;
}

QV_UNCHECKED void DivideByZero() {
    g_sink = 100 / g_zero;
}

QV_UNCHECKED int Recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth == g_bottomless) return 0;
    // Used after the call, so the call cannot become a loop.
    return Recurse(depth + 1) + frame[0];
}

void OverflowStack() {
    g_sink = Recurse(0);
}

// Both workers fault as close together as they can.
std::atomic<int> g_ready{0};

class CCrashingWorker : public CThread {
public:
    CCrashingWorker(void (*fault)(), int meetCount) : CThread(kWorkerStackClass), m_fault(fault), m_meetCount(meetCount) {}
    ~CCrashingWorker() override { Stop(); }

protected:
    uint32_t Run() override {
        // The test finds the faulting thread named in the dump.
        std::fprintf(stderr, "thread %u faults\n", static_cast<unsigned>(NativeThreadId()));
        g_ready.fetch_add(1);
        while (g_ready.load() < m_meetCount) {
        }
        m_fault();
        return 0;
    }

private:
    void (*m_fault)();
    int m_meetCount;
};

struct Kind {
    const char* name;
    void (*fault)();
    int workers;
};

const Kind kKinds[] = {
    {"null-write", WriteThroughNull, 1},
    {"divide-by-zero", DivideByZero, 1},
    {"stack-overflow", OverflowStack, 1},
    {"two-threads", WriteThroughNull, 2},
};

int Entry(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qv_crash_target null-write|divide-by-zero|stack-overflow|two-threads|no-crash\n");
        return 2;
    }
    if (std::strcmp(argv[1], "no-crash") == 0) return 0;
    for (const Kind& kind : kKinds) {
        if (std::strcmp(argv[1], kind.name) != 0) continue;
        std::vector<std::unique_ptr<CCrashingWorker>> workers;
        for (int i = 0; i < kind.workers; ++i) {
            workers.push_back(std::make_unique<CCrashingWorker>(kind.fault, kind.workers));
            workers.back()->Start(kNormalPriority);
        }
        for (auto& worker : workers) worker->Wait();
        // Only reached when no fault was reported.
        return 1;
    }
    std::fprintf(stderr, "unknown kind: %s\n", argv[1]);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    return GuardedMain(Entry, argc, argv);
}
