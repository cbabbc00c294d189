/*
 * Records what the simulator does as time-stamped lines, written to an opened file or else to the
 * given sink, and optionally kept in memory. Note, Connection, Received and Sent format their text
 * and pass it to Write. Write serializes the output and the kept list under one mutex. Tests read
 * the kept lines through Lines, Count and WaitFor, and WaitFor is woken each time a line is added.
 */
#include "transcript.h"

#include <algorithm>

namespace {

// Longer lines are cut in the transcript (a fault may send megabytes).
constexpr size_t kShownBytes = 120;

}  // namespace

// keep decides whether lines are held in memory. With a null sink and no file, nothing is printed.
CSimTranscript::CSimTranscript(std::FILE* sink, bool keep)
    : m_start(std::chrono::steady_clock::now()), m_keep(keep), m_sink(sink) {}

CSimTranscript::~CSimTranscript() {
    if (m_file) std::fclose(m_file);
}

// The file opens in append mode before the lock is taken, so a failed open leaves an earlier file
// in use. A later successful open closes the earlier file.
bool CSimTranscript::OpenFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (!file) return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_file) std::fclose(m_file);
    m_file = file;
    return true;
}

void CSimTranscript::Note(const std::string& text) {
    Write(text);
}

void CSimTranscript::Connection(int connection, const std::string& what) {
    Write(Prefix(connection).append(what));
}

void CSimTranscript::Received(int connection, const std::string& line) {
    Write(Prefix(connection).append("< ").append(Printable(line)));
}

void CSimTranscript::Sent(int connection, const std::string& line) {
    Write(Prefix(connection).append("> ").append(Printable(line)));
}

// Connection 3 gives "#3 ".
std::string CSimTranscript::Prefix(int connection) {
    std::string prefix = "#";
    prefix.append(std::to_string(connection)).append(" ");
    return prefix;
}

// Bytes outside printable ASCII become \xHH, and so does the backslash itself so escapes stay
// unambiguous: a carriage return shows as \x0D. Only the first 120 bytes are shown, followed by
// the total size.
std::string CSimTranscript::Printable(const std::string& line) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown;
    for (size_t i = 0; i < line.size() && i < kShownBytes; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 15];
        }
    }
    if (line.size() > kShownBytes) shown += "... (" + std::to_string(line.size()) + " bytes)";
    return shown;
}

void CSimTranscript::Write(const std::string& text) {
    // The time stamp is taken before the lock, so lines written by several threads at once may
    // appear slightly out of stamp order.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%8.3f] ", seconds);
    std::lock_guard<std::mutex> guard(m_lock);
    // Output goes to the file when one is open, else to the sink. Each line is flushed so readers
    // see it at once.
    if (std::FILE* out = m_file ? m_file : m_sink) {
        std::fprintf(out, "%s%s\n", stamp, text.c_str());
        std::fflush(out);
    }
    if (m_keep) {
        // Kept lines carry no time stamp.
        m_lines.push_back(text);
        m_added.notify_all();
    }
}

std::vector<std::string> CSimTranscript::Lines() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

// Counts lines that contain the fragment anywhere; a line that contains it twice counts once.
size_t CSimTranscript::Count(const std::string& fragment) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](const std::string& line) {
        return line.find(fragment) != std::string::npos;
    }));
}

// The condition is tested before waiting, so a line already kept counts. Returns false once
// timeoutMs passes with no match.
bool CSimTranscript::WaitFor(const std::string& fragment, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_added.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const std::string& line) { return line.find(fragment) != std::string::npos; });
    });
}
