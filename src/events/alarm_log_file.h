#pragma once
// An alarm log file kept open between lines. Every log sink that names the
// file (the configured sink and the alarms' clones of it) shares one; it is
// closed when the last of them goes. Before each line the name is looked at
// again, and a file that was moved, deleted or replaced meanwhile (a cut, an
// operator's rotation) is opened anew: every line goes to the file that bears
// the name, as when the file was opened for each line, without the cost of
// an open, a seek and a close per line. Where an open file keeps its name
// from being moved or deleted (Windows), the file is closed after each line.
//
// Threads: any. Append and Close hold the file's own lock.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/file_stamp.h"

class CAlarmLogFile {
public:
    // The process's one for that path, made at first use.
    static std::shared_ptr<CAlarmLogFile> Get(const std::string& path);

    explicit CAlarmLogFile(std::string path);
    ~CAlarmLogFile();
    CAlarmLogFile(const CAlarmLogFile&) = delete;
    CAlarmLogFile& operator=(const CAlarmLogFile&) = delete;

    const std::string& Path() const { return m_path; }

    enum class Appended { Written, Failed, OverLimit };
    // Appends the line in one write, the file created when missing; with
    // maxSizeKb at least 1, a file above maxSizeKb kB (1024 bytes, rounded
    // down) gets nothing (OverLimit). Failed leaves the system error set and
    // the file closed, so the next line opens it again.
    Appended Append(const std::string& line, int32_t maxSizeKb);
    // Lets go of the open file, which a cut is about to replace (Windows
    // replaces no file that is open); the next line opens it again.
    void Close();

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    // Opens the file for appending (lock held); false with the system error set.
    bool Open(FileStamp& named);

    const std::string m_path;
    std::mutex m_lock;
    std::unique_ptr<std::FILE, Closer> m_file;  // guarded by m_lock
    FileStamp m_opened;                         // the open file's identity
};
