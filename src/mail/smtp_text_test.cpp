/*
 * Checks that OneLine turns each CR and each LF into a blank of its own, and that AppendBodyLine
 * yields CRLF-ended lines with leading dots doubled.
 */
#include "mail/smtp_text.h"

#include <gtest/gtest.h>

namespace {

TEST(SmtpTextTest, OneLineReplacesLineBreaks)
{
    EXPECT_EQ(OneLine("Level\r\nBcc: x@example.com"), "Level  Bcc: x@example.com");
    EXPECT_EQ(OneLine("a\rb\nc"), "a b c");
    EXPECT_EQ(OneLine("plain"), "plain");
}

TEST(SmtpTextTest, BodyLines)
{
    struct Case {
        const char* line;
        const char* message;
    };
    // A dot inside a line stays single, a trailing CR vanishes, and an empty line still gets its
    // CRLF.
    const Case cases[] = {
        {"text", "text\r\n"},
        {"", "\r\n"},
        {".", "..\r\n"},
        {".hidden", "..hidden\r\n"},
        {"a.b", "a.b\r\n"},
        {"value\r", "value\r\n"},
        {"first\n.\nlast", "first\r\n..\r\nlast\r\n"},
        {"first\r\nsecond", "first\r\nsecond\r\n"},
        {"a\rb", "ab\r\n"},
    };
    for (const Case& c : cases) {
        std::string message;
        AppendBodyLine(message, c.line);
        EXPECT_EQ(message, c.message) << c.line;
    }
}

}  // namespace
