/*
 * Tests the outbox file format in three parts. A round trip must return every field of a sample
 * mail unchanged. Head texts must be unable to add lines and must be cut to length. A table of
 * damaged, cut or foreign byte strings must each be refused with a non-empty reason.
 */
#include "events/outbox_mail.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace {

COutboxMail SampleMail() {
    COutboxMail mail;
    mail.storedAt = 1765591200;
    mail.subject = "ALARM: Level high at Studio A";
    mail.sink = "Ops";
    mail.attempts = 2;
    mail.lastError = "Function connect failed";
    mail.sender = "vigilux@example.org";
    mail.recipients = {"amy@example.org", "zed@example.org"};
    // The message holds CRLF lines, a blank line, a dot-started line and control bytes, so the
    // round trip shows that only the first "\n\n" ends the head and the body comes back byte for
    // byte.
    mail.message = "Date: 13 Dec 2026 03:00:00 +0000\r\nSubject: x\r\n\r\n..line\r\n\n\n binary \x01\x02\r\n";
    return mail;
}

TEST(OutboxMailTest, RoundTripKeepsEnvelopeMessageAndRecord) {
    const COutboxMail mail = SampleMail();
    COutboxMail read;
    std::string reason;
    ASSERT_TRUE(DecodeOutboxMail(EncodeOutboxMail(mail), read, reason)) << reason;
    EXPECT_EQ(read.storedAt, mail.storedAt);
    EXPECT_EQ(read.subject, mail.subject);
    EXPECT_EQ(read.sink, mail.sink);
    EXPECT_EQ(read.attempts, mail.attempts);
    EXPECT_EQ(read.lastError, mail.lastError);
    EXPECT_EQ(read.sender, mail.sender);
    EXPECT_EQ(read.recipients, mail.recipients);
    EXPECT_EQ(read.message, mail.message);
}

TEST(OutboxMailTest, HeadTextsCannotAddLines) {
    COutboxMail mail = SampleMail();
    mail.subject = "two\nlines\nto 'evil@example.org'";
    mail.lastError = std::string(5000, 'e');
    COutboxMail read;
    std::string reason;
    ASSERT_TRUE(DecodeOutboxMail(EncodeOutboxMail(mail), read, reason)) << reason;
    EXPECT_EQ(read.recipients, mail.recipients);
    EXPECT_EQ(read.subject, "two lines to 'evil@example.org'");
    // The 5000 characters are cut to kTextLimit, 512, which keeps the error line under the
    // reader's 1024-byte line limit.
    EXPECT_EQ(read.lastError.size(), 512u);
}

TEST(OutboxMailTest, TornTruncatedOrForeignFilesAreRefused) {
    const std::string good = EncodeOutboxMail(SampleMail());
    // Offset of the first message byte, used below to change one byte of the body while keeping
    // its length.
    const size_t body = good.find("\n\n") + 2;
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"head only, cut", good.substr(0, 40)},
        {"message cut short", good.substr(0, good.size() - 3)},
        {"message grown", good + "x"},
        {"message changed, size kept", good.substr(0, body) + "X" + good.substr(body + 1)},
        {"another program's file", "#!/bin/sh\n\necho hello\n"},
        {"a later version", ReplaceAll(good, "QVMAIL 1\n", "QVMAIL 2\n")},
        {"unknown head line", ReplaceAll(good, "attempts 2\n", "attempts 2\npriority 1\n")},
        {"no recipient", ReplaceAll(ReplaceAll(good, "to amy@example.org\n", ""), "to zed@example.org\n", "")},
        {"no sender", ReplaceAll(good, "from vigilux@example.org\n", "")},
        {"size not a number", ReplaceAll(good, "size ", "size -")},
        {"size beyond the limit", ReplaceAll(good, "size ", "size 99999999999")},
        {"stored not a number", ReplaceAll(good, "stored 1765591200", "stored soon")},
        {"no digest", ReplaceAll(good, "md5 ", "sha1 ")},
        {"over-long head line", ReplaceAll(good, "subject ", "subject " + std::string(2000, 's'))},
    };
    for (const Case& c : cases) {
        COutboxMail read;
        std::string reason;
        // The cut and empty files lack the empty line; unknown keys and bad numbers fail as bad
        // head lines; a changed byte passes the size check and fails only at the digest.
        EXPECT_FALSE(DecodeOutboxMail(c.bytes, read, reason)) << c.what;
        EXPECT_FALSE(reason.empty()) << c.what;
    }
}

}  // namespace
