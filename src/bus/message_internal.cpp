/*
 * Packs a message and the address of its sender into bytes for CBuffer_Queue and unpacks them
 * again. It keeps the sender's reference count in step across the hand-over. QueueMessage adds a
 * reference before pushing, TakeQueuedMessage marks the envelope it returns as holding that
 * reference, and the envelope's destructor releases it. Message() and Property() are views over
 * the envelope's own bytes after the tag.
 */
#include "bus/message_internal.h"

#include <cstring>

#include "base/log.h"
#include "bus/server_pipe_connection.h"

CMessage_Internal::CMessage_Internal(const CMessage& message, CServerPipeConnection* sender) {
    unsigned char tag[kSenderTagSize];
    // The tag is the pointer's own bytes, in native order and at full width. A failed Append
    // leaves the envelope empty, with empty views.
    std::memcpy(tag, &sender, kSenderTagSize);
    if (!Append(tag, kSenderTagSize) || !Append(message.Data(), message.Size())) {
        SetSize(0);
    }
    AttachViews();
}

CMessage_Internal::CMessage_Internal(const std::vector<unsigned char>& queued) {
    if (!Append(queued.data(), static_cast<int64_t>(queued.size()))) {
        LogError("Alloc error");
        SetSize(0);
    }
    AttachViews();
}

CMessage_Internal::~CMessage_Internal() {
    // Read from the tag at the start of the envelope's bytes, before the views are dropped.
    CServerPipeConnection* sender = Sender();
    m_message.reset();
    m_property.reset();
    // Only envelopes returned by TakeQueuedMessage hold a reference; the local envelope in
    // QueueMessage releases nothing.
    if (m_holdsReference && sender != nullptr) {
        sender->ReleaseRef();
    }
}

void CMessage_Internal::AttachViews() {
    // An envelope no longer than the tag gets empty views (null, 0).
    unsigned char* bytes = Size() > kSenderTagSize ? Data() + kSenderTagSize : nullptr;
    uint32_t length = Size() > kSenderTagSize ? Size() - kSenderTagSize : 0;
    m_message = std::make_unique<CMessage>(bytes, length);
    m_property = std::make_unique<CMessage_Property>(bytes, length);
}

CServerPipeConnection* CMessage_Internal::Sender() const {
    CServerPipeConnection* sender = nullptr;
    if (Size() >= kSenderTagSize) {
        std::memcpy(&sender, Data(), kSenderTagSize);
    }
    return sender;
}

bool QueueMessage(CBuffer_Queue& queue, const CMessage& message, CServerPipeConnection* sender) {
    if (message.Size() > kMaxQueuedMessage) {
        LogError("QueueMessage: message too large for the queue (%u bytes)", message.Size());
        return false;
    }
    CMessage_Internal envelope(message, sender);
    // Any size other than tag plus message means a copy failed inside the constructor.
    if (envelope.Size() != kSenderTagSize + message.Size()) {
        return false;
    }
    // Added before the push, so that a consumer that takes and destroys the envelope at once
    // releases a reference that already exists.
    if (sender != nullptr) {
        sender->AddRef();
    }
    if (!queue.PushBuffer(envelope.Data(), envelope.Size(), true)) {
        LogError("QueueMessage: the queue refused a message of %u bytes", message.Size());
        if (sender != nullptr) {
            sender->ReleaseRef();
        }
        return false;
    }
    return true;
}

std::unique_ptr<CMessage_Internal> TakeQueuedMessage(CBuffer_Queue& queue, bool wait) {
    std::vector<unsigned char> bytes;
    if (!queue.PopBuffer(bytes, wait)) {
        return nullptr;
    }
    auto envelope = std::make_unique<CMessage_Internal>(bytes);
    // A failed copy loses the tag; the reference it carried is still owed.
    if (envelope->Size() == 0 && bytes.size() >= kSenderTagSize) {
        CServerPipeConnection* sender = nullptr;
        std::memcpy(&sender, bytes.data(), kSenderTagSize);
        if (sender != nullptr) {
            sender->ReleaseRef();
        }
        return envelope;
    }
    // Set even for a null sender, because the destructor checks for null itself.
    envelope->m_holdsReference = true;
    return envelope;
}
