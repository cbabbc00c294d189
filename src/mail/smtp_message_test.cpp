/*
 * Tests CSmtp::BuildHeader through Build, which sets up a fresh CSmtp with a case's lambda and
 * keeps either the header or the code of the ECSmtp it throws. One test matches a whole header
 * against a regular expression. A table of cases each checks one line the header must contain.
 * Further tests pin the error codes for a missing sender or recipient, and the texts of error
 * codes.
 */
#include "mail/smtp.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// The header of a message set up by the case, or the error code it throws.
struct Built {
    std::string header;
    // 0 means nothing was thrown.
    int32_t error = 0;
};

template <typename SetUp>
Built Build(SetUp setUp)
{
    CSmtp smtp;
    Built built;
    // setUp is inside the try as well, so a setter that throws is caught just like BuildHeader.
    try {
        setUp(smtp);
        built.header = smtp.BuildHeader();
    } catch (const ECSmtp& error) {
        built.error = error.Code();
    }
    return built;
}

TEST(SmtpMessageTest, HeaderOfAPlainMessage)
{
    const Built built = Build([](CSmtp& smtp) {
        smtp.SetSenderName("Quorixalarms");
        smtp.SetSenderMail("alarms@example.com");
        smtp.SetReplyTo("alarms@example.com");
        smtp.SetXMailer("QUORIX Vigilux");
        smtp.SetPriority(CSmtp::kPriorityHigh);
        smtp.AddTo("a@example.com");
        // The Bcc addresses must appear nowhere in the header, which is why the expected text has
        // no line for them.
        smtp.AddBcc("b@example.com");
        smtp.AddBcc("c@example.com");
        smtp.SetSubject("ALARM: Level at Studio");
    });
    ASSERT_EQ(built.error, 0);
    // The Date line is matched by pattern only, since it holds the current time and local zone;
    // the day may have one or two digits.
    const std::regex expected(
        "Date: [1-9][0-9]? [A-Z][a-z][a-z] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} [-+][0-9]{4}\r\n"
        "From: Quorixalarms <alarms@example.com>\r\n"
        "X-Mailer: QUORIX Vigilux\r\n"
        "Reply-To: alarms@example.com\r\n"
        "X-Priority: 2 \\(High\\)\r\n"
        "To: <a@example.com>\r\n"
        "Subject: ALARM: Level at Studio\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-type: text/plain; charset=\"utf-8\"\r\n"
        "Content-Transfer-Encoding: 7bit\r\n\r\n");
    EXPECT_TRUE(std::regex_match(built.header, expected)) << built.header;
}

TEST(SmtpMessageTest, HeaderVariants)
{
    struct Case {
        const char* name;
        void (*setUp)(CSmtp&);
        const char* contains;
    };
    // Each contains text starts with CRLF, so the field must begin a line rather than sit inside
    // another field.
    const Case cases[] = {
        {"empty sender name gives two blanks", [](CSmtp&) {}, "\r\nFrom:  <s@example.com>\r\n"},
        {"normal priority", [](CSmtp&) {}, "\r\nX-Priority: 3 (Normal)\r\n"},
        {"low priority", [](CSmtp& s) { s.SetPriority(CSmtp::kPriorityLow); }, "\r\nX-Priority: 4 (Low)\r\n"},
        {"other priority is normal", [](CSmtp& s) { s.SetPriority(7); }, "\r\nX-Priority: 3 (Normal)\r\n"},
        {"empty subject", [](CSmtp&) {}, "\r\nSubject:  \r\n"},
        {"line breaks in the subject",
         [](CSmtp& s) { s.SetSubject("Level\r\nBcc: intruder@example.com"); },
         "\r\nSubject: Level  Bcc: intruder@example.com\r\n"},
        {"line breaks in the sender name", [](CSmtp& s) { s.SetSenderName("A\nX-Evil: 1"); },
         "\r\nFrom: A X-Evil: 1 <s@example.com>\r\n"},
        {"attachments make it multipart",
         [](CSmtp& s) { s.AddAttachment("/var/log/x.log.bz2", "application/x-bzip"); },
         "\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"__MESSAGE__ID__54yg6f6h6y456345\"\r\n\r\n"
         "--__MESSAGE__ID__54yg6f6h6y456345\r\n"
         "Content-type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: 7bit\r\n\r\n"},
    };
    for (const Case& c : cases) {
        // Every case starts from a sender and one recipient, the least that BuildHeader accepts.
        const Built built = Build([&](CSmtp& smtp) {
            smtp.SetSenderMail("s@example.com");
            smtp.AddTo("t@example.com");
            c.setUp(smtp);
        });
        ASSERT_EQ(built.error, 0) << c.name;
        EXPECT_NE(built.header.find(c.contains), std::string::npos) << c.name << "\n" << built.header;
        // CRLF-ended lines never put two LFs side by side.
        EXPECT_EQ(built.header.find("\n\n"), std::string::npos) << c.name;
    }
}

TEST(SmtpMessageTest, MissingSenderOrRecipient)
{
    // A recipient without a sender gives 201, a sender without a recipient gives 203, and an empty
    // address, in To or Bcc, gives 209.
    EXPECT_EQ(Build([](CSmtp& s) { s.AddTo("t@example.com"); }).error, 201);
    EXPECT_EQ(Build([](CSmtp& s) { s.SetSenderMail("s@example.com"); }).error, 203);
    EXPECT_EQ(Build([](CSmtp& s) { s.AddTo(""); }).error, 209);
    EXPECT_EQ(Build([](CSmtp& s) { s.AddBcc(""); }).error, 209);
}

TEST(SmtpMessageTest, ErrorTexts)
{
    struct Case {
        SmtpError error;
        const char* text;
    };
    // Codes that have no text of their own, such as the last two, read back as the general
    // undefined-id text.
    const Case cases[] = {
        {SmtpError::None, ""},
        {SmtpError::MessageTooBig, "Message is too big"},
        {SmtpError::BadLoginPass, "Bad login or password"},
        {SmtpError::SelectFailed, "Undefined error id"},
        {SmtpError::ConnectTimedOut, "Undefined error id"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ECSmtp(c.error).ErrorText(), c.text);
}

}  // namespace
