#include "base/logger.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "base/buffer_queue.h"
#include "base/files.h"
#include "base/log.h"
#include "base/log_line.h"
#include "base/thread.h"
#include "base/time_text.h"
#include "platform/file_io.h"
#include "platform/journal_stream.h"
#include "platform/system_error.h"

namespace {

constexpr uint32_t kQueueBytes = 65536;
constexpr int kDefaultLimitKb = 500;
constexpr int kFlushTimeoutMs = 1000;
constexpr int kWriterStackClass = 2;
constexpr int kWriterPriority = 2;

// Each queue item starts with one byte that says where its echo goes.
constexpr unsigned char kLogLine = 'L';
constexpr unsigned char kPrintLine = 'P';
constexpr size_t kPrintPiece = 16384;

}  // namespace

struct CLogger::Impl : CThread {
    CBuffer_Queue queue{kQueueBytes, kQueueBytes};
    std::atomic<int> limitKb{kDefaultLimitKb};
    std::atomic<bool> echo{true};
    const bool journal = StandardErrorIsJournal();
    std::atomic<uint64_t> dropped{0};

    std::recursive_mutex fileLock;  // guards path, file and lostLines
    std::string path;
    FILE* file = nullptr;
    // Lines that could not be written to the file, reported in it once a
    // line can be written again.
    uint64_t lostLines = 0;

    // Posted and written line counts, for Flush.
    std::atomic<uint64_t> posted{0};
    uint64_t written = 0;
    CCondition drained;

    Impl() : CThread(kWriterStackClass) {}

    bool Push(unsigned char kind, const char* text, size_t length, bool wait) {
        std::string item;
        item.reserve(length + 1);
        item += static_cast<char>(kind);
        item.append(text, length);
        // Counted first, so a Flush that starts now waits for this line.
        ++posted;
        if (queue.PushBuffer(reinterpret_cast<const unsigned char*>(item.data()),
                             static_cast<uint32_t>(item.size()), wait))
            return true;
        ++dropped;
        MarkWritten();
        return false;
    }

    // An answer may be longer than one queue record; it goes in pieces, and
    // waits for room while the writer runs, so that no part of it is lost.
    // Only the main thread's one-shot commands print.
    bool PushPrint(const std::string& text) {
        bool all = true;
        size_t done = 0;
        do {
            const size_t piece = std::min(text.size() - done, kPrintPiece);
            all = Push(kPrintLine, text.data() + done, piece, IsRunning()) && all;
            done += piece;
        } while (done < text.size());
        return all;
    }

    void MarkWritten() {
        CMutexLocker locker(drained.Mutex());
        ++written;
        drained.Broadcast();
    }

    void RequestStop() override {
        CThread::RequestStop();
        queue.Abort();
    }

    uint32_t Run() override {
        std::vector<unsigned char> item;
        while (!StopRequested()) {
            if (!queue.PopBuffer(item, true)) continue;
            WriteItem(item);
            MarkWritten();
        }
        return 0;
    }

    void WriteItem(const std::vector<unsigned char>& item) {
        if (item.empty()) return;
        const char* text = reinterpret_cast<const char*>(item.data()) + 1;
        const size_t length = item.size() - 1;
        std::lock_guard<std::recursive_mutex> guard(fileLock);
        if (file) WriteToLogFile(text, length);
        if (echo) {
            FILE* console = item[0] == kPrintLine ? stdout : stderr;
            if (journal && item[0] >= '0' && item[0] <= '7') {
                const std::string lines = JournalLines(item[0] - '0', std::string(text, length));
                std::fwrite(lines.data(), 1, lines.size(), console);
            } else {
                std::fwrite(text, 1, length, console);
            }
            std::fflush(console);
        }
        RotateIfOverLimit();
    }

    // A full or failing disk must not stop the program: the first line that
    // cannot be written says so on standard error (the log itself cannot),
    // the lines meanwhile are counted, and the count goes into the file
    // before the next line that can be written (file lock held).
    void WriteToLogFile(const char* text, size_t length) {
        std::string line;
        if (lostLines > 0) {
            line = StringFormat("%s: %llu log lines could not be written\n", NowDateText().c_str(),
                                static_cast<unsigned long long>(lostLines));
        }
        line.append(text, length);
        const bool written = WriteToFile(file, line.data(), line.size()) && std::fflush(file) == 0;
        if (written) {
            lostLines = 0;
            return;
        }
        const int error = LastSystemError();
        std::clearerr(file);
        if (lostLines++ == 0) {
            const std::string notice = StringFormat("QuorixVigilux: log file %s cannot be written: %s; its lines are counted until it can\n",
                                                    path.c_str(), SystemErrorText(error).c_str());
            std::fputs(notice.c_str(), stderr);
            std::fflush(stderr);
        }
    }

    // The size counts in whole kB (rounded down); the file is moved aside
    // once that exceeds the limit (file lock held).
    void RotateIfOverLimit() {
        const int limit = limitKb;
        if (!file || limit < 1) return;
        const long sizeKb = std::ftell(file) / 1024;
        if (sizeKb <= limit) return;
        Log(2, "Log file size of '%s' is %ld kB but limited to %d kB... truncating", path.c_str(), sizeKb, limit);
        Rotate();
    }

    // Moves the file aside to "<path>.old" and starts it anew (file lock held).
    // When it cannot be moved, it is kept and appended to.
    void Rotate() {
        if (!file) return;
        std::fclose(file);
        file = nullptr;
        const std::string old = path + ".old";
        bool removed = !FileExists(old) || std::remove(old.c_str()) == 0;
        // A file that cannot be moved aside is kept whole and goes on growing.
        const bool moved = removed && RenameFile(path, old);
        const int error = LastSystemError();
        file = OpenFile(path, moved ? "w" : "a");
        if (!moved) LogError("Log file %s cannot be moved aside: %s", path.c_str(), SystemErrorText(error).c_str());
        if (!file) LogError("Log file truncating error !!!");
        else std::setvbuf(file, nullptr, _IONBF, 0);
    }

    bool Open(const std::string& newPath) {
        std::unique_lock<std::recursive_mutex> guard(fileLock);
        if (file) {
            std::fclose(file);
            file = nullptr;
        }
        path = newPath;
        if (!path.empty()) {
            file = OpenFile(path, "a");
            if (!file) {
                guard.unlock();
                LogError("Can not open %s for writing !", newPath.c_str());
                return false;
            }
            // Each line goes out in one write of its own: it is in the file
            // or it failed whole, never left half in a buffer.
            std::setvbuf(file, nullptr, _IONBF, 0);
            std::fseek(file, 0, SEEK_END);
            RotateIfOverLimit();
        }
        SetLogThreadIds(true);
        const bool ok = path.empty() || file;
        guard.unlock();
        if (ok) {
            Log(2, "**************** STARTING NEW LOG on %s", NowDateText().c_str());
            return true;
        }
        LogError("Can not open log file '%s'", newPath.c_str());
        return false;
    }

    // Waits until the queue is empty and its last line written, including
    // lines the writer itself logged meanwhile (the rotation notice).
    bool Flush(int timeoutMs) {
        CMutexLocker locker(drained.Mutex());
        const uint64_t deadline = NowMilliseconds() + static_cast<uint64_t>(timeoutMs);
        while (written < posted) {
            const uint64_t now = NowMilliseconds();
            if (now >= deadline || !IsRunning()) return written >= posted;
            drained.WaitTimeout(static_cast<uint32_t>(deadline - now));
        }
        return true;
    }

    void CloseFile() {
        std::lock_guard<std::recursive_mutex> guard(fileLock);
        if (file) std::fclose(file);
        file = nullptr;
    }
};

namespace {

// Flushes the queue and closes the file when the program ends, so that the
// answers of one-shot commands are written before the process is gone. The
// logger itself is never destroyed: threads that still log meanwhile only
// fill its queue.
struct ExitFlush {
    ~ExitFlush() {
        CLogger::Instance().FlushAndStop();
    }
};

}  // namespace

CLogger& CLogger::Instance() {
    static CLogger* instance = new CLogger;
    static ExitFlush exitFlush;
    return *instance;
}

// The writer starts during static initialisation, before main.
[[maybe_unused]] static CLogger& g_startedLogger = CLogger::Instance();

CLogger::CLogger() : m_impl(new Impl) {
    m_impl->Start(kWriterPriority);
}

CLogger::~CLogger() {
    FlushAndStop();
    m_impl->CloseFile();
}

bool CLogger::Open(const std::string& path) {
    return m_impl->Open(path);
}

void CLogger::SetLimitKb(int limitKb) {
    m_impl->limitKb = limitKb;
}

void CLogger::SetConsoleEcho(bool echo) {
    m_impl->echo = echo || m_impl->journal;
}

bool CLogger::ConsoleEcho() const {
    return m_impl->echo;
}

void CLogger::FlushAndStop() {
    m_impl->Flush(kFlushTimeoutMs);
    m_impl->Stop();
    std::lock_guard<std::recursive_mutex> guard(m_impl->fileLock);
    if (m_impl->file) std::fflush(m_impl->file);
}

bool CLogger::Post(const std::string& text, int priority) {
    const unsigned char kind = priority >= 0 && priority <= 7 ? static_cast<unsigned char>('0' + priority) : kLogLine;
    return m_impl->Push(kind, text.data(), text.size(), false);
}

int CLogger::JournalPriority(int level) {
    if (level <= 0) return 3;
    if (level <= 2) return 5;
    if (level <= 5) return 6;
    return 7;
}

std::string CLogger::JournalLines(int priority, const std::string& text) {
    const std::string prefix = "<" + std::to_string(priority) + ">";
    std::string lines;
    lines.reserve(text.size() + 2 * prefix.size());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines += prefix;
        lines.append(text, start, end - start);
        start = end;
    }
    return lines;
}

bool CLogger::PostPrint(const std::string& text) {
    return m_impl->PushPrint(text);
}

bool CLogger::Flush(int timeoutMs) {
    return m_impl->Flush(timeoutMs);
}

uint64_t CLogger::DroppedLines() const {
    return m_impl->dropped;
}
