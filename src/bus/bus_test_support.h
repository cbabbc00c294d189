#pragma once
// Helpers shared by the bus tests: an own runtime directory per test, the
// log lines written meanwhile, and a raw client that speaks records, so the
// tests see exactly what crosses the socket.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/local_socket.h"
#include "platform/system_dirs.h"
#include "support/temp_dir.h"

namespace bus_test {

using Bytes = std::vector<unsigned char>;

// Polls the condition until it holds; false when it did not within the limit.
inline bool WaitUntil(const std::function<bool()>& condition, int limitMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class LogLines {
public:
    LogLines() : m_capture([this](int, const std::string& text) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(text);
    }) {}

    bool Contains(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const std::string& line : m_lines) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    bool WaitFor(const std::string& text) {
        return WaitUntil([&] { return Contains(text); });
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
    CLogCapture m_capture;
};

// Gives the test its own runtime directory, so the endpoint is its own.
class RuntimeDirTest : public ::testing::Test {
protected:
    void SetUp() override { SetEnvironment("QUORIX_RUNTIME_DIR", m_runtime.Path()); }
    std::string Endpoint() const { return LocalSocketPath("quorix", "quorixvigilux", "socket"); }

    CTempDir m_runtime{"qv-bus"};
};

inline Bytes LengthRecord(uint32_t length) {
    return {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
            static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
}

// A client that sends and receives single records.
class RawClient {
public:
    // Connects, retrying while the server has not made its endpoint yet.
    explicit RawClient(const std::string& path) {
        WaitUntil([&] { return m_socket.Connect(path); });
    }
    bool IsOpen() const { return m_socket.IsOpen(); }
    bool Send(const Bytes& record) {
        int error = 0;
        return m_socket.Send(record.data(), record.size(), 5000, error) == LocalResult::Ok;
    }
    // A message framed as the bus does it.
    bool SendMessage(const Bytes& message) {
        if (!Send(LengthRecord(static_cast<uint32_t>(message.size())))) {
            return false;
        }
        for (size_t offset = 0; offset < message.size(); offset += 1024) {
            size_t end = std::min(message.size(), offset + 1024);
            if (!Send(Bytes(message.begin() + static_cast<std::ptrdiff_t>(offset),
                            message.begin() + static_cast<std::ptrdiff_t>(end)))) {
                return false;
            }
        }
        return true;
    }
    // One record, or the result that ended the wait.
    LocalResult Receive(Bytes& record, int timeoutMs = 10000) {
        record.assign(70000, 0);
        size_t received = 0;
        int error = 0;
        LocalResult result = m_socket.Receive(record.data(), record.size(), received, nullptr, timeoutMs, error);
        record.resize(result == LocalResult::Ok ? received : 0);
        return result;
    }
    // The records of one framed message, the length record first.
    std::vector<Bytes> ReceiveMessageRecords() {
        std::vector<Bytes> records(1);
        if (Receive(records[0]) != LocalResult::Ok || records[0].size() != 4) {
            return {};
        }
        uint32_t length = records[0][0] | (records[0][1] << 8) | (records[0][2] << 16) |
                          (static_cast<uint32_t>(records[0][3]) << 24);
        for (uint32_t got = 0; got < length;) {
            Bytes record;
            if (Receive(record) != LocalResult::Ok || record.empty()) {
                return {};
            }
            got += static_cast<uint32_t>(record.size());
            records.push_back(record);
        }
        return records;
    }
    Bytes ReceiveMessage() {
        std::vector<Bytes> records = ReceiveMessageRecords();
        Bytes message;
        for (size_t i = 1; i < records.size(); ++i) {
            message.insert(message.end(), records[i].begin(), records[i].end());
        }
        return message;
    }
    // True when the server has closed this client's connection.
    bool WaitClosed(int timeoutMs = 10000) {
        Bytes record;
        for (;;) {
            LocalResult result = Receive(record, timeoutMs);
            if (result != LocalResult::Ok) {
                return result == LocalResult::Closed;
            }
        }
    }
    void Close() { m_socket.Close(); }

private:
    CLocalSocket m_socket;
};

inline int CountEntries(const char* directory) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
        ++count;
    }
    return count;
}
inline int OpenDescriptors() { return CountEntries("/proc/self/fd"); }
inline int Threads() { return CountEntries("/proc/self/task"); }

}  // namespace bus_test
