/*
 * Keeps a queue of byte records in a ring buffer, each stored as a two-byte length, low byte
 * first, then its bytes. Pushers are serialized by pushLock and grow the ring on demand up to the
 * maximum (0 means no limit) before they wait for space; poppers take whole records under
 * positionLock. Each push signals one waiting popper and broadcasts the listener, each pop signals
 * one waiting pusher, and Abort wakes all waiters and makes further waiting fail.
 */
#include "base/buffer_queue.h"

#include <algorithm>
#include <atomic>
#include <mutex>

// Positions are offsets into the storage, so growing the storage (which may
// move it) needs no pointer fix-ups. One byte always stays free: equal
// positions mean empty.
struct CBuffer_Queue::Impl {
    CBufferBase<unsigned char> storage;
    uint32_t read = 0;
    uint32_t write = 0;
    uint32_t maximum;
    // Counts records, not bytes; atomic so Count and the wait loops can read it outside
    // positionLock.
    std::atomic<int> count{0};
    std::atomic<bool> aborted{false};
    CCondition data;   // readers wait here; signalled after each push
    CCondition space;  // writers wait here when full; signalled after each pop
    std::mutex listenerLock;
    CCondition* listener = nullptr;
    std::mutex positionLock;
    std::mutex pushLock;

    Impl(uint32_t initialSize, uint32_t maximumSize) : storage(initialSize), maximum(maximumSize) {}

    uint32_t Ring() const { return storage.Size(); }
    // Ring 8, read 2, write 5 holds 3 bytes and gives (2+8-5-1)%8 = 4 free.
    uint32_t FreeBytes() const {
        const uint32_t ring = Ring();
        if (ring == 0) return 0;
        return (read + ring - write - 1) % ring;
    }
    void Put(const unsigned char* bytes, uint32_t length) {
        if (length == 0) return;
        const uint32_t ring = Ring();
        // Copies up to the ring's end, then the rest from its start; the caller has checked there
        // is room.
        const uint32_t first = std::min(length, ring - write);
        std::memcpy(storage.Data() + write, bytes, first);
        if (length > first) std::memcpy(storage.Data(), bytes + first, length - first);
        write = (write + length) % ring;
    }
    void Take(unsigned char* bytes, uint32_t length) {
        if (length == 0) return;
        const uint32_t ring = Ring();
        const uint32_t first = std::min(length, ring - read);
        std::memcpy(bytes, storage.Data() + read, first);
        if (length > first) std::memcpy(bytes + first, storage.Data(), length - first);
        read = (read + length) % ring;
    }
};

CBuffer_Queue::CBuffer_Queue(uint32_t initialSize, uint32_t maximumSize)
    : m_impl(new Impl(initialSize, maximumSize)) {}

CBuffer_Queue::~CBuffer_Queue() {
    delete m_impl;
}

bool CBuffer_Queue::IncreaseSize(uint32_t extra) {
    Impl& q = *m_impl;
    if (extra == 0) return true;
    const uint32_t oldSize = q.Ring();
    const uint64_t newSize = static_cast<uint64_t>(oldSize) + extra;
    if ((q.maximum != 0 && newSize > q.maximum) || newSize > UINT32_MAX) {
        LogError("CBuffer_Queue::IncreaseSize would go over authorized");
        return false;
    }
    if (!q.storage.Realloc(static_cast<uint32_t>(newSize))) {
        LogError("CBuffer_Queue::IncreaseSize failed alloc");
        return false;
    }
    if (q.write < q.read) {
        // The data wrapped: its start part moves into the new space at the
        // old end, any rest moves down to the start.
        unsigned char* base = q.storage.Data();
        const uint32_t wrapped = q.write;
        const uint32_t moved = std::min(extra, wrapped);
        std::memcpy(base + oldSize, base, moved);
        std::memmove(base, base + moved, wrapped - moved);
        // Ring 8, read 6, write 2, extra 4: bytes 0 and 1 go to 8 and 9 and write becomes 10; with
        // extra 1, one byte moves, one slides down and write becomes 1.
        q.write = static_cast<uint32_t>((wrapped > extra ? wrapped - extra : oldSize + wrapped) % newSize);
    }
    return true;
}

bool CBuffer_Queue::PushBuffer(const unsigned char* bytes, uint32_t length, bool wait) {
    Impl& q = *m_impl;
    if (length > kMaxRecord) {
        LogError("CBuffer_Queue::PushBuffer record of %u bytes is over the %u byte limit", length, kMaxRecord);
        return false;
    }
    // The spare byte comes on top: a 3-byte record in an empty queue needs a ring of 6.
    const uint32_t needed = length + 2;
    // Held for the whole push, so only one pusher grows or waits at a time and records never
    // interleave.
    std::lock_guard<std::mutex> pushGuard(q.pushLock);
    if (q.maximum != 0 && needed > q.maximum) return false;

    bool mayGrow = true;
    for (;;) {
        std::unique_lock<std::mutex> position(q.positionLock);
        const uint32_t free = q.FreeBytes();
        if (needed <= free) {
            const unsigned char header[2] = {static_cast<unsigned char>(length & 0xFF),
                                             static_cast<unsigned char>(length >> 8)};
            q.Put(header, 2);
            q.Put(bytes, length);
            ++q.count;
            break;
        }
        if (mayGrow) {
            const uint32_t shortfall = needed - free + (q.Ring() == 0 ? 1 : 0);
            // Past the maximum the ring grows once to the maximum and the loop rechecks; after
            // that the pusher can only wait.
            if (q.maximum != 0 && static_cast<uint64_t>(q.Ring()) + shortfall > q.maximum) {
                if (q.Ring() < q.maximum) IncreaseSize(q.maximum - q.Ring());
                mayGrow = false;
            } else if (!IncreaseSize(shortfall)) {
                mayGrow = false;
            }
            continue;
        }
        position.unlock();
        if (!wait || q.aborted) return false;
        // positionLock is already released so poppers can make room; free space is rechecked under
        // it after each wake.
        CMutexLocker locker(q.space.Mutex());
        for (;;) {
            {
                std::lock_guard<std::mutex> again(q.positionLock);
                if (needed <= q.FreeBytes()) break;
            }
            if (q.aborted || q.space.Wait() != kWaitSignalled) return false;
        }
    }

    {
        CMutexLocker locker(q.data.Mutex());
        q.data.Signal();
    }
    // Under listenerLock, so SetListener cannot swap the listener during the broadcast.
    std::lock_guard<std::mutex> listenerGuard(q.listenerLock);
    if (q.listener) {
        CMutexLocker locker(q.listener->Mutex());
        q.listener->Broadcast();
    }
    return true;
}

bool CBuffer_Queue::PopBuffer(std::vector<unsigned char>& out, bool wait) {
    Impl& q = *m_impl;
    for (;;) {
        {
            std::lock_guard<std::mutex> position(q.positionLock);
            if (q.count > 0) {
                unsigned char header[2];
                q.Take(header, 2);
                const uint32_t length = header[0] | (static_cast<uint32_t>(header[1]) << 8);
                out.resize(length);
                q.Take(out.data(), length);
                --q.count;
                break;
            }
        }
        if (!wait) return false;
        CMutexLocker locker(q.data.Mutex());
        // After a wake the outer loop takes the record under positionLock, so a popper that lost
        // it to another waits again.
        while (q.count == 0) {
            if (q.aborted || q.data.Wait() != kWaitSignalled || q.aborted) return false;
        }
    }
    CMutexLocker locker(q.space.Mutex());
    q.space.Signal();
    return true;
}

void CBuffer_Queue::SetListener(CCondition* listener) {
    std::lock_guard<std::mutex> guard(m_impl->listenerLock);
    m_impl->listener = listener;
}

// Broadcasts under each condition's mutex, so a waiter that checked aborted under that mutex is
// already waiting and wakes.
void CBuffer_Queue::Abort() {
    m_impl->aborted = true;
    {
        CMutexLocker locker(m_impl->data.Mutex());
        m_impl->data.Broadcast();
    }
    CMutexLocker locker(m_impl->space.Mutex());
    m_impl->space.Broadcast();
}

int CBuffer_Queue::Count() const {
    return m_impl->count;
}

uint32_t CBuffer_Queue::StorageSize() const {
    return m_impl->storage.Size();
}
