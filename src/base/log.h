#pragma once
// Process-wide logging. Any thread may log; formatting, time stamps and the
// suppression of repeated messages happen on the caller's thread, and the
// finished line goes through a bounded queue to the logger's writer thread
// (logger.h), so a caller never waits for file output.
//
// Levels: 0 errors (always written), 2 notices written by default, 3 and 5
// normal operation (-v), 6 and 7 detail, 8 and 9 tracing.

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/compiler.h"

// The highest level that is written (2 unless the command line raises it).
int LogVerbosity();
void SetLogVerbosity(int level);

// Writes the message when level <= verbosity.
void Log(int level, const char* format, ...) QV_PRINTF(2, 3);
// Log at level 0.
void LogError(const char* format, ...) QV_PRINTF(1, 2);
// Logs "<message>: <system text> (Err %08X)" at level 0. A code of 0 means the
// calling thread's last system error.
void LogSystemError(int code, const char* format, ...) QV_PRINTF(2, 3);
// Posts the text as it is: no time stamp, no level test, no repeat
// suppression. The answers of one-shot commands; they go to standard output.
void Print(const char* format, ...) QV_PRINTF(1, 2);
// A failure the person who started the program must see: logged at level 0
// and, unless the log is echoed to the console already, also written at once
// as one line "QuorixVigilux: <text>" on standard error (a run without -c,
// a service whose standard error goes to the journal).
void LogErrorToConsole(const char* format, ...) QV_PRINTF(1, 2);
// One line "QuorixVigilux: <text>" on standard error, not logged: notes on
// the command line itself and why a run ended at once.
void ConsoleNote(const char* format, ...) QV_PRINTF(1, 2);

// vsnprintf into a string of any length; a null format gives "".
std::string FormatString(const char* format, va_list args);
std::string StringFormat(const char* format, ...) QV_PRINTF(1, 2);

// The system's text for an error code, cut at its first line break.
std::string SystemErrorText(int code);
// Milliseconds since 1970-01-01 00:00:00 UTC.
uint64_t NowMilliseconds();

// Test hook: while an instance lives, every message that passes the level
// test (before repeat suppression) is also handed to the callback with its
// level and text. Used by tests to check the exact texts that are logged.
class CLogCapture {
public:
    using Callback = std::function<void(int level, const std::string& text)>;
    explicit CLogCapture(Callback callback);
    ~CLogCapture();
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;
};
