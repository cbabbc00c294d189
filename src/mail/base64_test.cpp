/*
 * Checks Base64Encode and Base64Decode against the RFC 4648 test vectors in both directions. It
 * also checks that decoding trims surrounding blanks and refuses malformed input, leaving the
 * output empty.
 */
#include "mail/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64Test, VectorsOfRfc4648BothWays)
{
    struct Case {
        std::string plain;
        std::string encoded;
    };
    // The last vector starts and ends groups with NUL bytes, so both directions must go by length
    // rather than by C strings.
    const Case cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\0u\0p", 4), "AHUAcA=="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Base64Encode(c.plain), c.encoded);
        std::string decoded;
        EXPECT_TRUE(Base64Decode(c.encoded, decoded)) << c.encoded;
        EXPECT_EQ(decoded, c.plain);
    }
}

TEST(Base64Test, DecodeIgnoresSurroundingBlanksAndRefusesGarbage)
{
    std::string decoded;
    EXPECT_TRUE(Base64Decode("  Zm9vYmE=\r\n", decoded));
    EXPECT_EQ(decoded, "fooba");
    for (const char* bad : {"Zm9", "Zm9v!!==", "Z"}) {
        // Preset so the check below shows that a refusal clears the output.
        decoded = "left over";
        EXPECT_FALSE(Base64Decode(bad, decoded)) << bad;
        EXPECT_EQ(decoded, "");
    }
}

}  // namespace
