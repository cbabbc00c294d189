#pragma once
// Hardware faults (an invalid memory access, a bus error, a division by zero,
// an illegal instruction) in any thread of the program, routed to one crash
// callback that writes a report.
//
// Everything the callback does runs on the crashed thread (Windows: on a
// thread kept ready for it while the crashed thread waits, so that a thread
// whose stack ran over is reported too), while the heap, stdio and any lock
// of the program may be half-changed: it may use only plain memory work
// (bounded_text.h), CrashDumpWrite and the calls of crash_safe_calls.h.

#include <cstddef>

// What the system knows of one fault: the kind of fault, the address, the
// crashed thread and its registers. Only CrashDumpWrite looks inside.
struct CrashContext;

using CrashCallback = void (*)(const CrashContext& context);

// From now on, the first thread that faults runs callback and then the
// process ends at once with exitCode: no destructors, no atexit work, no
// flushing. A thread that faults while the callback runs waits there until
// the process has ended. A fault inside the callback itself ends the
// process with exitCode at once, and so does a callback still running after
// a time limit of some seconds: nothing keeps a crashed process alive.
// Before this call a fault ends the process as the system ends it. Also
// prepares what CrashDumpWrite needs later. Called once, from the main
// thread, before any report is wanted.
void CrashTrapInstall(CrashCallback callback, int exitCode);

// Held by a thread while it runs program code, so that its own fault
// reaches the callback even when the fault is its stack running over (the
// callback then runs on a separate stack). Made and destroyed on the same
// thread, at the start and the end of its body; what was in place before is
// put back at the end.
class CCrashTrapThread {
public:
    CCrashTrapThread();
    ~CCrashTrapThread();
    CCrashTrapThread(const CCrashTrapThread&) = delete;
    CCrashTrapThread& operator=(const CCrashTrapThread&) = delete;

private:
    void* m_mapping = nullptr;  // our stack, with a guard page below it
    size_t m_mappingBytes = 0;
    // The separate stack the thread had before (a sanitizer's), put back at the end.
    void* m_previousStack = nullptr;
    size_t m_previousBytes = 0;
    int m_previousFlags = 0;
};

// Writes the crash dump of this process for the fault into a new file at
// path (replacing any file there; owner-only access; written through to
// the disk before it returns). Where the system has a dump format of its
// own, that is written (a minidump on Windows: every thread and module, the
// crashed thread's exception, the memory it refers to). Otherwise it is a
// text report: the fault and its address, the crashed thread's identifier,
// name and registers, its call stack (each frame as address, module and
// offset in the module, as addr2line reads them) and the memory map. False
// when the file cannot be created.
bool CrashDumpWrite(const char* path, const CrashContext& context);
