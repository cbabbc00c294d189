/*
 * Checks the answers of the CRAM-MD5 and DIGEST-MD5 login mechanisms against the worked examples
 * of their RFCs and of RFC 2202. It also checks how DIGEST-MD5 treats challenges that lack a nonce
 * or a closing quote. Only the answer strings are tested; no server conversation takes place.
 */
#include "mail/smtp_auth.h"

#include "mail/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(SmtpAuthTest, CramMd5GivesTheExampleAnswerOfRfc2195)
{
    const std::string answer = CramMd5Answer("tim", "tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>");
    EXPECT_EQ(answer, "tim b913a602c7eda7a495b4e6e7334d3890");
    // The Base64 form is what goes on the wire, since the caller encodes the answer itself.
    EXPECT_EQ(Base64Encode(answer), "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
}

TEST(SmtpAuthTest, CramMd5HashesKeysLongerThanTheBlock)
{
    // HMAC-MD5 test case 6 of RFC 2202: an 80-byte key.
    const std::string answer = CramMd5Answer("u", std::string(80, '\xaa'),
                                             "Test Using Larger Than Block-Size Key - Hash Key First");
    // 80 bytes exceed the 64-byte block of MD5, so this digest is reached only when the key is
    // hashed down to 16 bytes first.
    EXPECT_EQ(answer, "u 6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
}

TEST(SmtpAuthTest, DigestMd5GivesTheExampleAnswerOfRfc2831)
{
    const std::string challenge =
        "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth\",algorithm=md5-sess,charset=utf-8";
    std::string answer;
    // The digest-uri is the RFC's imap one, not smtp/, so the expected response is exactly the
    // RFC's example.
    ASSERT_TRUE(DigestMd5Answer(challenge, "chris", "secret", "imap/elwood.innosoft.com", "OA6MHXh6VqTrRk", answer));
    EXPECT_EQ(answer,
              "charset=utf-8,username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\","
              "nc=00000001,cnonce=\"OA6MHXh6VqTrRk\",digest-uri=\"imap/elwood.innosoft.com\","
              "response=d388dad90d4bbd760a152321f2143af7,qop=auth");
}

TEST(SmtpAuthTest, DigestMd5Challenges)
{
    struct Case {
        const char* challenge;
        bool accepted;
        const char* answerStart;
    };
    const Case cases[] = {
        {"nonce=\"abc\",qop=\"auth\"", true, "username=\"u\",nonce=\"abc\",nc=00000001,"},
        {"realm=\"r\",nonce=\"abc\"", true, "username=\"u\",realm=\"r\",nonce=\"abc\","},
        {"qop=\"auth\",charset=utf-8", false, ""},
        {"nonce=\"abc", false, ""},
        {"nonce=\"abc\",realm=\"r", false, ""},
    };
    for (const Case& c : cases) {
        std::string answer;
        EXPECT_EQ(DigestMd5Answer(c.challenge, "u", "p", "smtp/127.0.0.1", "cn", answer), c.accepted) << c.challenge;
        // rfind with start 0 can only match at the beginning, so this is a starts-with test. The
        // empty prefix of rejected cases also matches at 0, leaving the return value as their only
        // check.
        EXPECT_EQ(answer.rfind(c.answerStart, 0), 0u) << c.challenge << " -> " << answer;
    }
}

}  // namespace
