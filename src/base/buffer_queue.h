#pragma once
// A thread-safe byte ring of length-prefixed records (16-bit little-endian
// length, then the bytes; both may wrap). Any number of threads push and pop.
// Instances: the alarm server's message queue (16384 bytes, no maximum) and
// the logger's line queue (65536 bytes, maximum 65536).

#include <cstdint>
#include <string>
#include <vector>

#include "base/buffer_base.h"
#include "base/condition.h"

class CBuffer_Queue {
public:
    // Largest record the length field can carry.
    static constexpr uint32_t kMaxRecord = 65535;

    CBuffer_Queue(uint32_t initialSize, uint32_t maximumSize);
    ~CBuffer_Queue();
    CBuffer_Queue(const CBuffer_Queue&) = delete;
    CBuffer_Queue& operator=(const CBuffer_Queue&) = delete;

    // False when the record is over kMaxRecord or the maximum, or (wait false)
    // when there is no room.
    bool PushBuffer(const unsigned char* bytes, uint32_t length, bool wait);
    bool PushBuffer(const std::vector<unsigned char>& bytes, bool wait) {
        return PushBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), wait);
    }
    // False when empty and wait is false, or when an abort woke the wait.
    bool PopBuffer(std::vector<unsigned char>& out, bool wait);
    // Broadcast after every push (not owned); the alarm server's wake condition.
    void SetListener(CCondition* listener);
    // Wakes every waiting reader and writer; their waits then fail. Used by
    // the logger's RequestStop.
    void Abort();
    int Count() const;
    uint32_t StorageSize() const;

private:
    bool IncreaseSize(uint32_t extra);
    struct Impl;
    Impl* m_impl;
};
