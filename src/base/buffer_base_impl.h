/*
 * Writes past the end grow an owned buffer through Realloc to exactly the size needed, while an
 * attached view only ever shrinks or refills within its capacity.
 */
#pragma once
// CBufferBase<T> member definitions (included by buffer_base.h). Sizes are
// checked in 64 bits, so offset + count never wraps around.

#include <new>

template <typename T>
CBufferBase<T>::CBufferBase(uint32_t count) {
    // A zero count allocates nothing; a failed malloc likewise leaves an empty buffer, with no log
    // line.
    if (count == 0) return;
    m_data = static_cast<T*>(std::malloc(static_cast<size_t>(count) * sizeof(T)));
    if (m_data) m_size = m_capacity = count;
}

template <typename T>
CBufferBase<T>::CBufferBase(T* data, uint32_t count) : m_owns(false) {
    // A null pointer or zero count leaves an empty view that still does not own; SetSize can later
    // turn it into an owned buffer.
    if (data && count) {
        m_data = data;
        m_size = m_capacity = count;
    }
}

template <typename T>
CBufferBase<T>::~CBufferBase() {
    if (m_owns) std::free(m_data);
}

template <typename T>
bool CBufferBase<T>::Realloc(uint32_t newSize) {
    // Shrinking, or growing within capacity, only moves the size and keeps the memory.
    if (newSize <= m_capacity) {
        m_size = newSize;
        return true;
    }
    if (!m_owns) {
        LogError("CBufferBase<T>::Realloc called with attached buffer");
        return false;
    }
    // Grows to exactly newSize; when realloc fails the old block and size stay valid.
    T* grown = static_cast<T*>(std::realloc(m_data, static_cast<size_t>(newSize) * sizeof(T)));
    if (!grown) {
        LogError("CBufferBase<T>::Realloc Failed to allocate buffer");
        return false;
    }
    m_data = grown;
    m_capacity = m_size = newSize;
    return true;
}

template <typename T>
bool CBufferBase<T>::SetSize(uint32_t newSize) {
    if (!m_owns && newSize > m_capacity) {
        // A view that is too small becomes an empty owned buffer, then grows.
        m_data = nullptr;
        m_size = m_capacity = 0;
        m_owns = true;
    }
    return Realloc(newSize);
}

template <typename T>
bool CBufferBase<T>::WriteAt(const T* source, uint32_t count, uint32_t offset) {
    const uint64_t end = static_cast<uint64_t>(offset) + count;
    // Checked against capacity, so an owned buffer grows to exactly the end; offset 0xFFFFFFFF
    // with count 2 gives an end of 0x100000001, above UINT32_MAX, and fails.
    if (end > m_capacity) {
        if (!m_owns) {
            LogError("CBufferBase<T>::CopyFrom to a too small attached buffer");
            return false;
        }
        if (end > UINT32_MAX || !Realloc(static_cast<uint32_t>(end))) {
            LogError("CBufferBase<T>::CopyFrom Alloc failed");
            return false;
        }
    }
    if (count) std::memmove(m_data + offset, source, static_cast<size_t>(count) * sizeof(T));
    return true;
}

template <typename T>
bool CBufferBase<T>::Append(const T* source, int64_t count) {
    // For non-byte elements -1 fails without a log line; any other count below 1 is a no-op.
    if (count == -1) {
        if constexpr (sizeof(T) == 1) {
            count = static_cast<int64_t>(std::strlen(reinterpret_cast<const char*>(source)));
        } else {
            return false;
        }
    }
    if (count < 1) return true;
    const uint64_t newSize = static_cast<uint64_t>(m_size) + static_cast<uint64_t>(count);
    if (newSize > UINT32_MAX) {
        LogError("CBufferBase<T>::CopyFrom Alloc failed");
        return false;
    }
    const uint32_t oldSize = m_size;
    // Growing first raises the size, so WriteAt finds room: size 3 plus 4 gives size 7, new
    // elements at offset 3.
    if (!Realloc(static_cast<uint32_t>(newSize))) return false;
    return WriteAt(source, static_cast<uint32_t>(count), oldSize);
}

template <typename T>
bool CBufferBase<T>::CopyFrom(const CBufferBase& source, uint32_t sourceOffset, uint32_t count,
                              uint32_t destOffset) {
    // Count 0 means the rest of the source: an offset at its end copies nothing, one past it fails
    // unless the source is empty, where any offset succeeds.
    if (count == 0) {
        if (source.m_size > 0 && sourceOffset > source.m_size) {
            LogError("CBufferBase<T>::CopyFrom bad source offset");
            return false;
        }
        if (sourceOffset >= source.m_size) return true;
        count = source.m_size - sourceOffset;
    }
    if (static_cast<uint64_t>(sourceOffset) + count > source.m_size) {
        LogError("CBufferBase<T>::CopyFrom bad source size");
        return false;
    }
    const uint64_t end = static_cast<uint64_t>(destOffset) + count;
    // Only an end past the size grows; a view may still be filled up to its capacity, where
    // Realloc only sets the size.
    if (end > m_size) {
        if (!m_owns && end > m_capacity) {
            LogError("CBufferBase<T>::CopyFrom to a too small attached buffer");
            return false;
        }
        if (end > UINT32_MAX || !Realloc(static_cast<uint32_t>(end))) {
            LogError("CBufferBase<T>::CopyFrom Alloc failed");
            return false;
        }
    }
    // Same buffer: Realloc may have moved it, so take the source address now.
    std::memmove(m_data + destOffset, source.m_data + sourceOffset, static_cast<size_t>(count) * sizeof(T));
    return true;
}

template <typename T>
bool CBufferBase<T>::RemoveAt(uint32_t index) {
    if (index >= m_size) {
        LogError("CBufferBase<T>::RemoveAt bad index");
        return false;
    }
    // Shifts the tail down one place with capacity kept: removing index 1 of abcd moves cd and
    // leaves acd.
    std::memmove(m_data + index, m_data + index + 1, static_cast<size_t>(m_size - index - 1) * sizeof(T));
    --m_size;
    return true;
}
