/*
 * Formats log messages on the caller's thread and hands finished lines to CLogger's queue. LogV
 * drops messages above the verbosity, formats the rest and shows them to every CLogCapture.
 * WriteLine then suppresses exact repeats under the formatter mutex, and PostLine stamps each line
 * and posts it. The formatter state and the capture list are allocated once and never freed.
 * g_captureCount lets NotifyCaptures skip the capture lock when no capture exists.
 */
#include "base/log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/log_line.h"
#include "base/logger.h"
#include "base/version.h"
#include "platform/clock.h"
#include "platform/native_thread.h"
#include "platform/system_error.h"

namespace {

// 4 while the program loads; main sets 2 before anything else.
std::atomic<int> g_verbosity{4};
// Off until SetLogThreadIds(true) switches the line format.
std::atomic<bool> g_threadIds{false};

// Repeat suppression and the day of the last line, under one mutex. Never
// destroyed, so threads that still log during exit find it intact.
struct FormatterState {
    std::mutex mutex;
    std::string lastMessage;
    // Repeats of lastMessage not yet reported.
    int repeatCount = 0;
    // Starts zeroed, so the first posted line also produces a day-change line.
    struct tm lastDay {};
};

FormatterState& Formatter() {
    static FormatterState* state = new FormatterState;
    return *state;
}

struct CaptureList {
    // Recursive, so a callback that logs can enter NotifyCaptures again on the same thread without
    // deadlock.
    std::recursive_mutex mutex;
    std::vector<std::pair<CLogCapture*, CLogCapture::Callback>> callbacks;
};

CaptureList& Captures() {
    static CaptureList* list = new CaptureList;
    return *list;
}

std::atomic<int> g_captureCount{0};

void NotifyCaptures(int level, const std::string& text) {
    if (g_captureCount.load() == 0) return;
    CaptureList& list = Captures();
    std::lock_guard<std::recursive_mutex> guard(list.mutex);
    for (auto& entry : list.callbacks) entry.second(level, text);
}

// Time-stamps the text and hands it to the logger; the formatter's mutex
// held, so that lines reach the file in time-stamp order.
void PostLine(FormatterState& state, int level, const std::string& text) {
    const uint64_t now = WallMilliseconds();
    struct tm local {};
    LocalTime(static_cast<time_t>(now / 1000), local);
    std::string line = ComposeLogLine(state.lastDay, local, static_cast<int>(now % 1000), g_threadIds.load(),
                                      NativeThreadId(), text);
    CLogger::Instance().Post(line, CLogger::JournalPriority(level));
}

void WriteLine(int level, const std::string& text) {
    FormatterState& state = Formatter();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Captures already saw this repeat in LogV. For "A", "A", "A", "B", the file gets A, then
    // "repeated 2 times", then B.
    if (text == state.lastMessage) {
        ++state.repeatCount;
        return;
    }
    if (state.repeatCount > 0) {
        // A line of its own at level 0, time-stamped like any other.
        const std::string notice = StringFormat("... (previous message repeated %d times)", state.repeatCount);
        state.repeatCount = 0;
        // A negative verbosity suppresses even this level-0 notice.
        if (g_verbosity.load() >= 0) {
            NotifyCaptures(0, notice);
            PostLine(state, 0, notice);
        }
    }
    state.lastMessage = text;
    PostLine(state, level, text);
}

void LogV(int level, const char* format, va_list args) {
    // Tested before formatting, so a filtered call costs one atomic load.
    if (level > g_verbosity.load()) return;
    std::string text = FormatString(format, args);
    NotifyCaptures(level, text);
    WriteLine(level, text);
}

}  // namespace

std::string ComposeLogLine(struct tm& lastDay, const struct tm& now, int milliseconds, bool threadIds,
                           uint32_t threadId, const std::string& text) {
    // A newline is added only when the text does not end with one.
    const char* lineEnd = !text.empty() && text.back() == '\n' ? "" : "\n";
    std::string line;
    // The year is compared too, so the same day number in another year still counts as a change.
    if (now.tm_yday != lastDay.tm_yday || now.tm_year != lastDay.tm_year) {
        line = StringFormat("******** DAY CHANGED TO %04i/%02i/%02i\n", now.tm_year + 1900, now.tm_mon + 1,
                            now.tm_mday);
        lastDay = now;
    }
    if (threadIds) {
        // Upper-case hexadecimal, right-aligned in 8 characters.
        line += StringFormat("%02i:%02i:%02i.%03i (%8X): %s%s", now.tm_hour, now.tm_min, now.tm_sec, milliseconds,
                             threadId, text.c_str(), lineEnd);
    } else {
        line += StringFormat("%02i:%02i:%02i.%03i: %s%s", now.tm_hour, now.tm_min, now.tm_sec, milliseconds,
                             text.c_str(), lineEnd);
    }
    return line;
}

void SetLogThreadIds(bool on) {
    g_threadIds = on;
}

int LogVerbosity() {
    return g_verbosity.load();
}

void SetLogVerbosity(int level) {
    g_verbosity = level;
}

void Log(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(level, format, args);
    va_end(args);
}

void LogError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(0, format, args);
    va_end(args);
}

void LogSystemError(int code, const char* format, ...) {
    // Taken before any further call runs.
    if (code == 0) code = LastSystemError();
    // Nothing is formatted when even errors are off.
    if (g_verbosity.load() < 0) return;
    va_list args;
    va_start(args, format);
    std::string message = FormatString(format, args);
    va_end(args);
    // Code 2 appears as "(Err 00000002)".
    LogError("%s: %s (Err %08X)", message.c_str(), SystemErrorText(code).c_str(), static_cast<unsigned>(code));
}

void Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatString(format, args);
    va_end(args);
    CLogger::Instance().PostPrint(text);
}

void LogErrorToConsole(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatString(format, args);
    va_end(args);
    LogError("%s", text.c_str());
    // When echo is on, the writer already puts the line on the console.
    if (!CLogger::Instance().ConsoleEcho()) ConsoleNote("%s", text.c_str());
}

void ConsoleNote(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = kProgramName + std::string(": ") + FormatString(format, args) + "\n";
    va_end(args);
    // One write, flushed at once: the program may end right after it.
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

std::string FormatString(const char* format, va_list args) {
    if (!format) return {};
    // First guess: twice the format length plus one. A format of "%d items" starts with 17 bytes.
    std::string result(std::strlen(format) * 2 + 1, '\0');
    for (;;) {
        va_list copy;
        // Each pass needs a fresh copy, because vsnprintf uses up the list it is given.
        va_copy(copy, args);
        int needed = std::vsnprintf(result.data(), result.size(), format, copy);
        va_end(copy);
        // A formatting error gives "".
        if (needed < 0) return {};
        // needed excludes the NUL. With 17 bytes and needed = 30, the buffer grows to 32; the next
        // pass fits and the result is trimmed to 30.
        if (static_cast<size_t>(needed) < result.size()) {
            result.resize(static_cast<size_t>(needed));
            return result;
        }
        result.resize(static_cast<size_t>(needed) + 2);
    }
}

std::string StringFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatString(format, args);
    va_end(args);
    return text;
}

std::string SystemErrorText(int code) {
    std::string text = SystemErrorMessage(code);
    // Keeps only the text before the first CR or LF.
    size_t cut = text.find_first_of("\r\n");
    if (cut != std::string::npos) text.resize(cut);
    return text;
}

uint64_t NowMilliseconds() {
    return WallMilliseconds();
}

CLogCapture::CLogCapture(Callback callback) {
    CaptureList& list = Captures();
    std::lock_guard<std::recursive_mutex> guard(list.mutex);
    // Stored with its own address, so the destructor removes exactly this entry.
    list.callbacks.emplace_back(this, std::move(callback));
    ++g_captureCount;
}

CLogCapture::~CLogCapture() {
    CaptureList& list = Captures();
    std::lock_guard<std::recursive_mutex> guard(list.mutex);
    for (auto it = list.callbacks.begin(); it != list.callbacks.end(); ++it) {
        if (it->first == this) {
            // Erase invalidates the iterator, so the loop stops at the first match.
            list.callbacks.erase(it);
            break;
        }
    }
    --g_captureCount;
}
