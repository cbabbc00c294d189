#pragma once
// The one writer thread of the logger: takes finished lines from its queue,
// appends them to the log file (rotated to "<path>.old" past the size limit)
// and echoes them to the console when asked. Exactly one instance exists; it
// starts before main, so early lines reach the console.

#include <cstdint>
#include <string>

class CLogger {
public:
    static CLogger& Instance();

    // Attaches the log file (empty path: console only). False when the file
    // cannot be opened; logging goes on without it.
    bool Open(const std::string& path);
    // Size limit in kB; 0 or below never rotates. 500 unless set.
    void SetLimitKb(int limitKb);
    // Time-stamped lines are echoed to standard error while set (true at
    // start). When standard error is the system journal (a service run) they
    // always are, each line led by its priority ("<3>" and the like, which
    // the journal reads), so that the journal can filter them by level.
    void SetConsoleEcho(bool echo);
    bool ConsoleEcho() const;
    // Lets the queue drain for at most 1000 ms, then stops the writer.
    void FlushAndStop();
    // Appends one line without waiting; false (line lost) when the queue is
    // full. priority: the journal's (0 to 7, JournalPriority), -1 for none.
    bool Post(const std::string& text, int priority = -1);
    // An answer of Print: echoed to standard output, not standard error. A
    // long answer goes in pieces and waits for room while the writer runs,
    // so that it arrives whole.
    bool PostPrint(const std::string& text);
    // Waits at most timeoutMs until every posted line is written (the queue
    // has drained); true when it has. The writer keeps running.
    bool Flush(int timeoutMs);
    // Lines lost because the queue was full (a benchmark figure).
    uint64_t DroppedLines() const;

    // The journal's priority of a log level: 0 err (3), 1 and 2 notice (5),
    // 3 to 5 info (6), above that debug (7).
    static int JournalPriority(int level);
    // Each line of text led by "<priority>".
    static std::string JournalLines(int priority, const std::string& text);

private:
    CLogger();
    ~CLogger();
    struct Impl;
    Impl* m_impl;
};
