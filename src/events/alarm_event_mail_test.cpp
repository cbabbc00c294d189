/*
 * Tests of the mail sink through its public members: the defaults of a new sink, how Load splits,
 * filters and sorts the "to" attribute, what Save writes over an older element, what Clone carries
 * over, and how Fire and SendTestMail report an SMTP failure. Each case parses its own XML and
 * builds a fresh sink. The only state shared between cases is the process-wide SMTP account, which
 * two cases set before sending, and TMPDIR, which the failing-send case sets and then unsets.
 */
#include "events/alarm_event_mail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "events/events_test_support.h"
#include "events/mail_settings.h"
#include "platform/system_dirs.h"
#include "support/temp_dir.h"

namespace {

using Strings = std::vector<std::string>;

// The label comes from kDefaultLabel in the constructor, and attachments are never read from
// configuration, so both lists start empty.
TEST(MailEventTest, Defaults) {
    CAlarmEvent_Mail mail;
    EXPECT_EQ(mail.label, "Quorixalarms");
    EXPECT_TRUE(mail.recipients.empty());
    EXPECT_TRUE(mail.attachments.empty());
    EXPECT_EQ(mail.TypeName(), "mail");
}

TEST(MailEventTest, LoadRecipients) {
    struct Case {
        const char* to;
        Strings expected;
    };
    // An empty "to" still loads and gives no recipients; only a missing "to" attribute makes Load
    // fail.
    const Case cases[] = {
        {"zed@example.com|amy@example.com|", {"amy@example.com", "zed@example.com"}},
        {"only@example.com", {"only@example.com"}},
        {"", {}},
        // Stray separators give no empty address.
        {"|b@example.com||a@example.com|", {"a@example.com", "b@example.com"}},
        {"Zed@x|amy@x", {"Zed@x", "amy@x"}},  // byte order
    };
    for (const Case& c : cases) {
        CAlarmEvent_Mail mail;
        ASSERT_TRUE(mail.Load(*ParseXml(std::string("<mail label=\"M\" to=\"") + c.to + "\"/>")->RootElement()));
        EXPECT_EQ(mail.label, "M");
        EXPECT_EQ(mail.recipients, c.expected) << c.to;
    }
}

// The first element lacks "label" and is refused by the base Load; the second lacks "to".
TEST(MailEventTest, LoadRejectsIncompleteElements) {
    for (const char* xml : {"<mail to=\"a@x|\"/>", "<mail label=\"M\"/>"}) {
        CAlarmEvent_Mail mail;
        EXPECT_FALSE(mail.Load(*ParseXml(xml)->RootElement())) << xml;
    }
}

// The conversion loads each older mail element and saves it in place.
TEST(MailEventTest, SaveRewritesAnOlderElement) {
    // Save deletes the six account attributes, leaves unknown ones such as "keep", and deletes and
    // re-adds "to", which tinyxml2 appends after the remaining attributes.
    auto document = ParseXml(
        "<mail label=\"Ops\" to=\"zed@example.com|amy@example.com\" from=\"me@x\" smtp_server=\"mx\" "
        "smtp_login=\"bG9n\" smtp_password_base64=\"cHc=\" smtp_port=\"25\" smtp_security=\"TLS\" keep=\"1\"/>");
    tinyxml2::XMLElement& element = *document->RootElement();
    CAlarmEvent_Mail mail;
    ASSERT_TRUE(mail.Load(element));
    EXPECT_TRUE(mail.Save(element));

    tinyxml2::XMLPrinter printer(nullptr, true);
    document->Print(&printer);
    // Recipients come out sorted, each followed by "|", so the trailing separator is part of the
    // expected text.
    EXPECT_STREQ(printer.CStr(), "<mail label=\"Ops\" keep=\"1\" to=\"amy@example.com|zed@example.com|\"/>");
}

// With no recipients the loop in Save appends nothing, so "to" is written as an empty string.
TEST(MailEventTest, ConverterDefaultSink) {
    auto document = ParseXml("<alarmevent/>");
    tinyxml2::XMLElement* element = document->NewElement("mail");
    document->RootElement()->InsertEndChild(element);
    CAlarmEvent_Mail mail;
    mail.label = CAlarmEvent_Mail::kConvertedLabel;
    mail.Save(*element);
    EXPECT_STREQ(element->Attribute("label"), "Mail");
    EXPECT_STREQ(element->Attribute("to"), "");
}

TEST(MailEventTest, CloneLeavesAttachmentsBehind) {
    CAlarmEvent_Mail mail;
    ASSERT_TRUE(mail.Load(*ParseXml("<mail label=\"M\" to=\"b@x|a@x|\"/>")->RootElement()));
    mail.AddAttachment("/var/log/quorix/quorixserver.log");
    EXPECT_EQ(mail.attachments, Strings{"/var/log/quorix/quorixserver.log"});

    // Clone copies label and recipients only, so the attachment added above must not appear in the
    // copy.
    AlarmEventPtr clone = MakeAlarmEventPtr(mail.Clone());
    auto& copy = dynamic_cast<CAlarmEvent_Mail&>(*clone);
    EXPECT_EQ(copy.label, "M");
    EXPECT_EQ(copy.recipients, (Strings{"a@x", "b@x"}));
    EXPECT_TRUE(copy.attachments.empty());
    // Given through the base, as the owner binding its alarms does.
    clone->AddAttachment("/var/log/quorix/Ethernet_SN12345.log");
    // copy refers to the same object as clone, so the call through the base pointer lands in the
    // clone's own attachments.
    EXPECT_EQ(copy.attachments, Strings{"/var/log/quorix/Ethernet_SN12345.log"});
}

// A mail that cannot go must not pass for a sent one, and the compressed
// log must not stay behind in the temporary folder.
TEST(MailEventTest, FailedSendIsLoggedAndLeavesNothingBehind) {
    CTempDir dir{"qv-mail-sink"};
    const std::string temp = dir.Join("tmp");
    std::filesystem::create_directory(temp);
    // TMPDIR points at an empty folder, so any compressed log that stays behind shows up in the
    // emptiness check below.
    SetEnvironment("TMPDIR", temp);
    // Nothing listens on port 1: the connection is refused at once.
    ApplySmtpSettings(ParseXml("<alarmevent private_smtp=\"true\" mail_from=\"a@example.com\" "
                               "smtp_server=\"127.0.0.1\" smtp_login=\"u\" smtp_password=\"p\" smtp_port=\"1\"/>")
                          ->RootElement());
    const std::string log = dir.WriteFile("Ethernet_SN12345.log", "2025/01/02 03:04:05 Level=-42 dB\n");

    TestAlarm test;
    test.alarm.state = false;
    CAlarmEvent_Mail mail;
    // With no recipients Fire returns true before composing anything.
    EXPECT_TRUE(mail.Fire("Studio A", "12345", "t", test.alarm, "")) << "no recipients: nothing to send";

    ASSERT_TRUE(mail.Load(*ParseXml("<mail label=\"M\" to=\"a@x|\"/>")->RootElement()));
    mail.AddAttachment(log);
    LogLines lines;
    // Fire returns false both when ComposeMail throws and when SendNow fails, and both paths log
    // "Fail to send mail : " followed by the SMTP error text.
    EXPECT_FALSE(mail.Fire("Studio A", "12345", "t", test.alarm, ""));
    EXPECT_TRUE(lines.Has(0, "Fail to send mail : Function connect failed"));
    // The private temporary directory is released either by temp.reset() or, on an early return,
    // when the optional goes out of scope.
    EXPECT_TRUE(std::filesystem::is_empty(temp));
    // Compression writes its copy into the temporary directory and leaves the source log as it
    // was.
    EXPECT_EQ(dir.ReadFile("Ethernet_SN12345.log"), "2025/01/02 03:04:05 Level=-42 dB\n");

    std::string errorText;
    // SendTestMail composes without attachments and reports the error text through errorText.
    EXPECT_FALSE(mail.SendTestMail("Studio A", "t", errorText));
    EXPECT_EQ(errorText, "Function connect failed");
    EXPECT_TRUE(lines.Has(0, "Fail to send test mail : Function connect failed"));
    UnsetEnvironment("TMPDIR");
}

// A test mail asked for a sink without recipients says so, without a
// connection (Fire in that case sends nothing and passes).
TEST(MailEventTest, TestMailWithoutRecipients) {
    ApplySmtpSettings(nullptr);
    CAlarmEvent_Mail mail;
    ASSERT_TRUE(mail.Load(*ParseXml("<mail label=\"M\" to=\"\"/>")->RootElement()));
    LogLines lines;
    std::string errorText;
    // The recipient check fails before any connection is made, and its text becomes both the
    // answer and the logged line.
    EXPECT_FALSE(mail.SendTestMail("Studio A", "t", errorText));
    EXPECT_EQ(errorText, "Undefined at least one reciepent");
    EXPECT_TRUE(lines.Has(0, "Fail to send test mail : Undefined at least one reciepent"));
}

}  // namespace
