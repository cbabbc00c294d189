/*
 * Table tests for FinalReplyCode and HasKeyword, each case giving a reply text and the expected
 * result.
 */
#include "mail/smtp_reply.h"

#include <gtest/gtest.h>

namespace {

TEST(SmtpReplyTest, FinalLine)
{
    struct Case {
        const char* reply;
        int code;
    };
    // The cases cover continuation lines, text without a final LF, lines that are too short or not
    // numeric before the final line, and a bare LF as the line end.
    const Case cases[] = {
        {"220 ready\r\n", 220},
        {"250\r\n", 250},
        {"250-first\r\n250-second\r\n250 last\r\n", 250},
        {"250-first\r\n250-sec", -1},
        {"250-first\r\n", -1},
        {"250 no line end yet", -1},
        {"25\r\n2\r\n", -1},
        {"abc def\r\n354 go ahead\r\n", 354},
        {"535 5.7.8 refused\n", 535},
        {"", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FinalReplyCode(c.reply), c.code) << c.reply;
}

TEST(SmtpReplyTest, Keywords)
{
    struct Case {
        const char* reply;
        const char* keyword;
        bool offered;
    };
    // Keywords must be whole words: prefixed or suffixed ones are not offered, letter case is
    // ignored, and a keyword at the very start of the text never counts.
    const Case cases[] = {
        {"250-host\r\n250-AUTH=LOGIN\r\n250 HELP\r\n", "AUTH", true},
        {"250-host\r\n250-AUTH=LOGIN\r\n250 HELP\r\n", "LOGIN", true},
        {"250-host\r\n250-STARTTLS\r\n250 HELP\r\n", "STARTTLS", true},
        {"250-host\r\n250-XSTARTTLS\r\n250 HELP\r\n", "STARTTLS", false},
        {"250-host\r\n250-STARTTLSX\r\n250 HELP\r\n", "STARTTLS", false},
        {"250-host\r\n250-auth plain cram-md5\r\n250 HELP\r\n", "CRAM-MD5", true},
        {"250-host\r\n250-AUTH PLAIN CRAM-MD5\r\n250 HELP\r\n", "LOGIN", false},
        {"250-host\r\n250 AUTH DIGEST-MD5\r\n", "DIGEST-MD5", true},
        {"AUTH\r\n", "AUTH", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HasKeyword(c.reply, c.keyword), c.offered) << c.keyword << " in " << c.reply;
}

}  // namespace
