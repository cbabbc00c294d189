/*
 * Checks ScanFloat against strtof as the reference. It runs first on a fixed list of texts: plain
 * decimals, and texts that leave the short path (exponents, hex, infinities, NaN, spaces, signs,
 * trailing characters). It then runs on random plain decimals of one to nine digits, with a random
 * sign and point position. Success must agree, values must agree bit for bit, and a NaN only has
 * to be NaN.
 */
#include "alarms/scan_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace {

// What a "%f" scan of the text gives: the reference.
bool Strtof(const char* text, float& value) {
    char* end = nullptr;
    value = std::strtof(text, &end);
    return end != text;
}

void ExpectAsStrtof(const std::string& text) {
    float expected = 0;
    float scanned = 0;
    const bool expectedOk = Strtof(text.c_str(), expected);
    ASSERT_EQ(ScanFloat(text.c_str(), scanned), expectedOk) << text;
    if (!expectedOk) return;
    // A NaN compares unequal even to itself, so its bits are not compared.
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(scanned)) << text;
        return;
    }
    // Bit for bit: the sign of a zero counts too.
    EXPECT_EQ(std::memcmp(&scanned, &expected, sizeof expected), 0) << text << ": " << scanned << " vs " << expected;
}

// The texts devices report and the ones that leave the short path.
TEST(ScanFloat, ReadsAsStrtof) {
    const char* const texts[] = {
        "0", "-0", "0.0", "-0.0", "3", "-12", "23.5", "-23.5", "0.1", "0.3", "-0.7", "1.", "-1.", ".5", "-.5",
        "9999999", "999999.9", "0.000001", "1234567", "12345678", "0.12345678", "16777217", "-9999999.",
        "", "-", ".", "-.", "abc", "OK", " 5", "\t-5", "+5", "5 ", "5x", "1e3", "-2.5E-3", "1e50", "-1e50", "1e-50",
        "0x1A", "-0x10", "0x", "inf", "-Infinity", "nan", "NAN(123)", "1.2.3", "--1", "1-", "3;4", "0012.50",
    };
    for (const char* text : texts) ExpectAsStrtof(text);
}

TEST(ScanFloat, PlainDecimalsRoundAsStrtof) {
    std::mt19937 random(20261212);
    std::uniform_int_distribution<int> digitCount(1, 9);
    std::uniform_int_distribution<int> digit(0, 9);
    for (int i = 0; i < 200000; ++i) {
        std::string text = random() % 2 ? "-" : "";
        const int count = digitCount(random);
        // The point goes before digit 0 through count - 1, or after the last digit when it equals
        // count (giving "12."); count + 1 gives no point. Nine digits exceed the seven of the
        // short path, so the strtof path is exercised too.
        const int point = static_cast<int>(random() % (count + 2));  // count + 1: no point
        for (int d = 0; d < count; ++d) {
            if (d == point) text += '.';
            text += static_cast<char>('0' + digit(random));
        }
        if (point == count) text += '.';
        ExpectAsStrtof(text);
        // Stops at the first mismatch instead of reporting thousands of them.
        if (HasFailure()) return;
    }
}

}  // namespace
