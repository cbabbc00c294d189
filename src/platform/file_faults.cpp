#include "platform/file_io.h"

#include <atomic>

#include "platform/system_error.h"

// The test seam of file_io.h, the same on every platform.

namespace {

// Per operation: calls left before the fault (0: none pending) and its error.
struct Fault {
    std::atomic<int> countdown{0};
    std::atomic<int> error{0};
};
Fault g_faults[static_cast<int>(FileOperation::Count)];

}  // namespace

void InjectFileFault(FileOperation operation, int nth, int error) {
    Fault& fault = g_faults[static_cast<int>(operation)];
    fault.error = error;
    fault.countdown = nth;
}

void ClearFileFaults() {
    for (Fault& fault : g_faults) fault.countdown = 0;
}

bool FileFaultDue(FileOperation operation) {
    Fault& fault = g_faults[static_cast<int>(operation)];
    int left = fault.countdown.load();
    while (left > 0) {
        if (fault.countdown.compare_exchange_weak(left, left - 1)) {
            if (left != 1) return false;
            SetLastSystemError(fault.error);
            return true;
        }
    }
    return false;
}
