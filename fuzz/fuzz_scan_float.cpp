// Number scanning of reported values: ScanFloat must read exactly what
// strtof reads (the longest prefix that is a number), on any text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alarms/scan_float.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // stops at a NUL as C text does
    float scanned = 0;
    const bool converted = ScanFloat(text.c_str(), scanned);
    char* end = nullptr;
    const float expected = std::strtof(text.c_str(), &end);
    const bool strtofConverted = end != text.c_str();
    if (converted != strtofConverted) __builtin_trap();
    if (converted && !(std::isnan(expected) ? std::isnan(scanned)
                                            : std::memcmp(&expected, &scanned, sizeof scanned) == 0))
        __builtin_trap();
    return 0;
}
