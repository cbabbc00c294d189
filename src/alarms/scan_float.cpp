#include "alarms/scan_float.h"

#include <cstdint>
#include <cstdlib>

namespace {

// With at most 7 digits the digits and the power of ten are both exact
// floats, so one division rounds the exact decimal value as strtof does.
constexpr int kExactDigits = 7;
constexpr float kPowersOfTen[kExactDigits + 1] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};

// The whole text is a plain decimal: an optional "-", digits, an optional
// point with digits; at least one digit, at most kExactDigits.
bool ScanPlainDecimal(const char* text, float& value) {
    const char* p = text;
    const bool negative = *p == '-';
    if (negative) ++p;
    uint32_t digits = 0;
    int count = 0;
    int fraction = 0;
    bool point = false;
    for (;; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (++count > kExactDigits) return false;
            digits = digits * 10 + static_cast<uint32_t>(*p - '0');
            if (point) ++fraction;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (*p != '\0' || count == 0) return false;
    value = static_cast<float>(digits) / kPowersOfTen[fraction];
    if (negative) value = -value;
    return true;
}

}  // namespace

bool ScanFloat(const char* text, float& value) {
    if (ScanPlainDecimal(text, value)) return true;
    char* end = nullptr;
    value = std::strtof(text, &end);
    return end != text;
}
