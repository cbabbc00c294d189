/*
 * Checks CMd5 against the RFC 1321 test suite, both in one call and fed in 7-byte pieces. A second
 * test shows that each kind of misuse prints its message to standard error, in call order, and
 * leaves the digest of the valid calls unchanged.
 */
#include "mail/md5.h"

#include <gtest/gtest.h>

namespace {

TEST(Md5Test, TestSuiteOfRfc1321)
{
    struct Case {
        std::string input;
        std::string digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CMd5::HexOf(c.input), c.digest) << c.input;
        // The same text fed in pieces gives the same digest.
        CMd5 md5;
        // Seven does not divide MD5's 64-byte block, so pieces straddle block edges. The
        // 80-character case gives 12 pieces, the last one 3 bytes long. The empty case makes no
        // Update call at all.
        for (size_t at = 0; at < c.input.size(); at += 7)
            md5.Update(c.input.substr(at, 7));
        md5.Finalize();
        EXPECT_EQ(md5.HexDigest(), c.digest) << c.input;
    }
}

TEST(Md5Test, MisuseChangesNothing)
{
    CMd5 md5;
    md5.Update("abc");
    // Standard error is captured so the exact misuse messages can be compared.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(md5.RawDigest().has_value());
    EXPECT_EQ(md5.HexDigest(), "");
    md5.Finalize();
    // This update is refused, so the digest stays that of "abc".
    md5.Update("more");
    md5.Finalize();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "MD5::raw_digest:  Can't get digest if you haven't finalized the digest!\n"
              "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n"
              "MD5::update:  Can't update a finalized digest!\n"
              "MD5::finalize:  Already finalized this digest!\n");
    EXPECT_EQ(md5.HexDigest(), "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_TRUE(md5.RawDigest().has_value());
    // 0x90 is the first byte, matching the leading "90" of the hex digest.
    EXPECT_EQ((*md5.RawDigest())[0], 0x90);
}

}  // namespace
