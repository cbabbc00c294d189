#pragma once
// The envelope that carries a message through the alarm server's queue
// (CBuffer_Queue): a sender tag, then the message byte for byte. The tag is
// the address of the pipe connection that delivered the message, kept at its
// full width, or 0 for a message made inside the monitor.
//
// Hand-over to the alarm server: the pipe callbacks call QueueMessage (which
// takes a reference on the connection for the envelope); the alarm server's
// loop calls TakeQueuedMessage and handles Message(); destroying the envelope
// releases that reference. Drain the queue this way before it is destroyed.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/buffer_base.h"
#include "base/buffer_queue.h"
#include "bus/message.h"

class CServerPipeConnection;

constexpr uint32_t kSenderTagSize = sizeof(CServerPipeConnection*);
// The largest message an envelope can carry through CBuffer_Queue.
constexpr uint32_t kMaxQueuedMessage = CBuffer_Queue::kMaxRecord - kSenderTagSize;

class CMessage_Internal : public CBufferBase<unsigned char> {
public:
    // An envelope for the message and its sender (null: made inside the
    // monitor). Holds no reference on the sender.
    CMessage_Internal(const CMessage& message, CServerPipeConnection* sender);
    // An envelope read back from queued bytes ("Alloc error" when they
    // cannot be copied; the envelope is then empty).
    explicit CMessage_Internal(const std::vector<unsigned char>& queued);
    virtual ~CMessage_Internal();
    CMessage_Internal(const CMessage_Internal&) = delete;
    CMessage_Internal& operator=(const CMessage_Internal&) = delete;

    // Null for messages made inside the monitor (and for a short envelope).
    CServerPipeConnection* Sender() const;
    // Views on the message bytes (empty when the envelope holds none).
    CMessage& Message() { return *m_message; }
    const CMessage& Message() const { return *m_message; }
    CMessage_Property& Property() { return *m_property; }

private:
    friend std::unique_ptr<CMessage_Internal> TakeQueuedMessage(CBuffer_Queue& queue, bool wait);
    void AttachViews();

    std::unique_ptr<CMessage> m_message;
    std::unique_ptr<CMessage_Property> m_property;
    bool m_holdsReference = false;
};

// Puts the message with its sender into the queue. A sender gets one more
// reference, which travels with the envelope. False (reference given back,
// logged) when the queue refuses it.
bool QueueMessage(CBuffer_Queue& queue, const CMessage& message, CServerPipeConnection* sender);

// Takes the next envelope (null when the queue is empty and wait is false,
// or when the wait was aborted). The envelope holds the sender's reference
// that came with it and releases it when destroyed.
std::unique_ptr<CMessage_Internal> TakeQueuedMessage(CBuffer_Queue& queue, bool wait);
