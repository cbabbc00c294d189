#pragma once
// Test helper for the device link: records what is logged while it lives,
// so a test can check the exact texts and levels.

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"

class CLogLines {
public:
    // Raises the verbosity to 9 for its lifetime so that trace lines count.
    CLogLines()
        : m_verbosity(LogVerbosity()), m_capture([this](int level, const std::string& text) {
              std::lock_guard<std::mutex> guard(m_lock);
              m_lines.emplace_back(level, text);
          }) {
        SetLogVerbosity(9);
    }
    ~CLogLines() { SetLogVerbosity(m_verbosity); }

    // Whether a line of that level holds the text (exactly, or as a part).
    bool Has(int level, const std::string& text, bool exact = true) const {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::any_of(m_lines.begin(), m_lines.end(), [&](const auto& line) {
            return line.first == level && (exact ? line.second == text : line.second.find(text) != std::string::npos);
        });
    }
    std::vector<std::pair<int, std::string>> Lines() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

private:
    const int m_verbosity;
    mutable std::mutex m_lock;
    std::vector<std::pair<int, std::string>> m_lines;
    CLogCapture m_capture;
};
