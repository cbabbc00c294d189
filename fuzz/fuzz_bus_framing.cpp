// The bus framing as it arrives on a socket: records of any size sent over a
// real connected endpoint, read back with the monitor's framing (a 4-byte
// length record, then the message in records of at most 1024 bytes) until
// the stream breaks. What the monitor reads goes through its message queue
// (CBuffer_Queue, which wraps its records around a small ring); what a
// client reads is taken as a page of the alarm states answer.
//
// Input: byte 0 bit 0 picks the reader (0: the monitor reading a client,
// 1: a client reading the monitor); then records, each a 16-bit length
// (least significant byte first, at most 4095) and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/buffer_queue.h"
#include "base/files.h"
#include "base/log.h"
#include "bus/alarm_states.h"
#include "bus/framing.h"
#include "bus/message.h"
#include "bus/message_codes.h"
#include "bus/message_internal.h"
#include "platform/local_socket.h"

namespace {

constexpr size_t kRecordLengthMask = 0x0fff;
// The waits are never reached: the writer has closed before the reader starts.
constexpr int kRecordWaitMs = 1000;

CLocalListener* g_listener = nullptr;
std::string g_folder;
std::string g_path;

void ReadAsMonitor(CLocalSocket& socket) {
    // A small ring, so that records wrap and the queue grows.
    CBuffer_Queue queue(64, 0);
    std::vector<unsigned char> message;
    int queued = 0;
    for (;;) {
        const FrameResult result = ReadFrame(socket, nullptr, kMaxQueuedMessage, 0, kRecordWaitMs, message);
        if (result.status != FrameStatus::Ok) break;
        CMessage view(message.data(), static_cast<uint32_t>(message.size()));
        if (!QueueMessage(queue, view, nullptr)) continue;
        // Every other message stays queued until the end.
        if (++queued % 2 == 0) continue;
        if (auto envelope = TakeQueuedMessage(queue, false)) {
            (void)envelope->Message().GetType();
            (void)envelope->Message().GetCommand();
            (void)envelope->Message().GetPayload();
        }
    }
    while (auto envelope = TakeQueuedMessage(queue, false)) (void)envelope->Message().GetPayload();
}

void ReadAsClient(CLocalSocket& socket) {
    CAlarmStatesReader reader;
    std::vector<unsigned char> message;
    for (;;) {
        const FrameResult result = ReadFrame(socket, nullptr, kMaxMessageSize, 0, kRecordWaitMs, message);
        if (result.status != FrameStatus::Ok) break;
        CMessage view(message.data(), static_cast<uint32_t>(message.size()));
        if (view.GetType() != MessageType::Client || view.GetCommand() != CodeByte(ClientCommand::AlarmStates)) continue;
        const std::vector<unsigned char> payload = view.GetPayload();
        if (reader.AddPage(payload.data(), payload.size()) != CAlarmStatesReader::Status::More) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetLogVerbosity(-1);
    char folder[] = "/tmp/fuzz_bus_framing.XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    g_folder = folder;
    g_path = g_folder + "/endpoint";
    g_listener = new CLocalListener();
    if (!g_listener->Listen(g_path)) std::abort();
    std::atexit([] {
        g_listener->Close();
        DeleteTree(g_folder);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    CLocalSocket writer;
    CLocalSocket reader;
    if (!writer.Connect(g_path) || g_listener->Accept(reader, nullptr) != LocalResult::Ok) std::abort();
    for (size_t offset = 1; offset + 2 <= size;) {
        size_t length = (data[offset] | (static_cast<size_t>(data[offset + 1]) << 8)) & kRecordLengthMask;
        offset += 2;
        if (length > size - offset) length = size - offset;
        int error = 0;
        if (writer.Send(data + offset, length, 0, error) != LocalResult::Ok) break;
        offset += length;
    }
    writer.Close();
    if (data[0] & 1)
        ReadAsClient(reader);
    else
        ReadAsMonitor(reader);
    return 0;
}
