#pragma once
// The program's growable array of plain elements. Owned buffers grow exactly
// to the size asked for; an attached buffer is a view on memory owned by
// someone else and never reallocates or frees. Failures log and return false.
// (Implemented in this header; the log texts name "CBufferBase<T>".)

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/log.h"

template <typename T>
class CBufferBase {
    static_assert(std::is_trivially_copyable_v<T>, "CBufferBase holds plain elements");

public:
    explicit CBufferBase(uint32_t count = 0);
    // Attached view; empty when either argument is 0.
    CBufferBase(T* data, uint32_t count);
    ~CBufferBase();
    CBufferBase(const CBufferBase&) = delete;
    CBufferBase& operator=(const CBufferBase&) = delete;

    T* Data() { return m_data; }
    const T* Data() const { return m_data; }
    uint32_t Size() const { return m_size; }
    uint32_t Capacity() const { return m_capacity; }
    bool Owns() const { return m_owns; }
    T& operator[](uint32_t i) { return m_data[i]; }
    const T& operator[](uint32_t i) const { return m_data[i]; }

    bool Realloc(uint32_t newSize);
    bool SetSize(uint32_t newSize);
    bool WriteAt(const T* source, uint32_t count, uint32_t offset);
    // count -1 appends a zero-terminated text (byte buffers only).
    bool Append(const T* source, int64_t count);
    bool AppendByte(T value) { return Append(&value, 1); }
    // count 0 copies up to the end of the source.
    bool CopyFrom(const CBufferBase& source, uint32_t sourceOffset, uint32_t count, uint32_t destOffset);
    bool RemoveAt(uint32_t index);

private:
    T* m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_capacity = 0;
    bool m_owns = true;
};

#include "base/buffer_base_impl.h"
