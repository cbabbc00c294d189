#pragma once
// What the simulator is asked and what it answers, one line per event:
//   [  12.345] #3 < LEVEL?        a line received on connection 3
//   [  12.346] #3 > -12.5         a line sent on it
//   [  12.346] #3 accepted | closed by peer | dropped | ...
//   [  12.000] event: set 1001/1 LEVEL -3
// Written to a file (standard error by default) and, when asked, kept in
// memory so that tests can wait for a line. Any thread may write.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class CSimTranscript {
public:
    // sink: where lines go (not owned; null writes nowhere).
    explicit CSimTranscript(std::FILE* sink = stderr, bool keep = false);
    ~CSimTranscript();
    CSimTranscript(const CSimTranscript&) = delete;
    CSimTranscript& operator=(const CSimTranscript&) = delete;

    // Writes to this file (appending) instead of the sink.
    bool OpenFile(const std::string& path);

    void Note(const std::string& text);
    void Connection(int connection, const std::string& what);
    void Received(int connection, const std::string& line);
    void Sent(int connection, const std::string& line);

    // The kept lines (without time stamps).
    std::vector<std::string> Lines() const;
    // How many kept lines contain the fragment.
    size_t Count(const std::string& fragment) const;
    // Waits until a kept line contains the fragment; false after timeoutMs.
    bool WaitFor(const std::string& fragment, int timeoutMs) const;

    // A line as the transcript shows it: control and non-ASCII bytes as
    // \xHH, and long lines cut with their length noted.
    static std::string Printable(const std::string& line);

private:
    static std::string Prefix(int connection);
    void Write(const std::string& text);

    const std::chrono::steady_clock::time_point m_start;
    const bool m_keep;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_added;
    std::FILE* m_sink;
    std::FILE* m_file = nullptr;
    std::vector<std::string> m_lines;
};
