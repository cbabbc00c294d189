// Messages of the bus as a client may send them: the header's type and
// command, the payload, and the service message's own check.
#include <cstddef>
#include <cstdint>

#include "bus/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMessage message;
    if (!message.SetData(data, static_cast<uint32_t>(size))) return 0;
    (void)message.IsValid();
    (void)message.GetType();
    (void)message.GetCommand();
    CMsgServiceVigilux service;
    if (service.SetData(data, static_cast<uint32_t>(size))) (void)service.IsServiceMessage();
    CMessage copy;
    copy.SetData(message.Data(), message.Size());
    return 0;
}
