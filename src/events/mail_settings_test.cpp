/*
 * Checks ApplySmtpSettings and SplitSender through XML "alarmevent" elements built from kOwn plus
 * extra attributes, reading results back with MailSettings. Every test changes the one
 * process-wide account, so each case depends on Apply replacing the whole account. Log lines are
 * captured with LogLines, with verbosity raised to 5 around an Apply so that the level-5 line
 * choosing the account is kept.
 */
#include "events/mail_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "events/events_test_support.h"

namespace {

// The trailing blank lets a case append further attributes directly.
constexpr const char* kOwn =
    "private_smtp=\"true\" mail_from=\"Ops Desk <ops@example.org>\" smtp_server=\"mail.example.org\" "
    "smtp_login=\"ops\" smtp_password=\"s3cret\" ";

void Apply(const std::string& attributes) {
    ApplySmtpSettings(ParseXml("<alarmevent " + attributes + "/>")->RootElement());
}

TEST(MailSettingsTest, OwnAccount) {
    struct Case {
        std::string extra;
        SmtpSecurity security;
        int32_t port;
    };
    // Without smtp_security there is no security and the port is 25. Lower-case "tls" is not
    // recognized, so it falls back the same way.
    const Case cases[] = {
        {"", SmtpSecurity::None, 25},
        {"smtp_security=\"SSL\"", SmtpSecurity::Ssl, 465},
        {"smtp_security=\"TLS\"", SmtpSecurity::StartTls, 465},
        {"smtp_security=\"tls\"", SmtpSecurity::None, 25},
        {"smtp_security=\"TLS\" smtp_port=\"587\"", SmtpSecurity::StartTls, 587},
        {"smtp_port=\"2525\"", SmtpSecurity::None, 2525},
    };
    for (const Case& c : cases) {
        LogLines log;
        // Verbosity is raised only around Apply so that the level-5 choice line is captured, and
        // is then set back to 2.
        SetLogVerbosity(5);
        Apply(kOwn + c.extra);
        SetLogVerbosity(2);
        const CMailSettings settings = MailSettings();
        EXPECT_TRUE(settings.privateSmtp) << c.extra;
        EXPECT_EQ(settings.smtpSecurity, c.security) << c.extra;
        EXPECT_EQ(settings.smtpPort, c.port) << c.extra;
        EXPECT_EQ(settings.smtpServer, "mail.example.org");
        EXPECT_EQ(settings.smtpLogin, "ops");
        EXPECT_EQ(settings.smtpPassword, "s3cret");
        EXPECT_EQ(settings.smtpLoginBase64, "");
        EXPECT_EQ(settings.smtpPasswordBase64, "");
        // The blank before "<" stays part of the name.
        EXPECT_EQ(settings.senderName, "Ops Desk ");
        EXPECT_EQ(settings.senderAddress, "ops@example.org");
        EXPECT_TRUE(log.Has(5, "Use own SMTP configuration."));
    }
}

TEST(MailSettingsTest, IncompleteOwnAccountFallsBackToTheBuiltInOne) {
    // Each case misses one requirement: "True" instead of "true", then each required attribute
    // left out in turn.
    const std::string cases[] = {
        "private_smtp=\"True\" mail_from=\"a@x\" smtp_server=\"s\" smtp_login=\"l\" smtp_password=\"p\"",
        "mail_from=\"a@x\" smtp_server=\"s\" smtp_login=\"l\" smtp_password=\"p\"",
        "private_smtp=\"true\" smtp_server=\"s\" smtp_login=\"l\" smtp_password=\"p\"",
        "private_smtp=\"true\" mail_from=\"a@x\" smtp_login=\"l\" smtp_password=\"p\"",
        "private_smtp=\"true\" mail_from=\"a@x\" smtp_server=\"s\" smtp_password=\"p\"",
        "private_smtp=\"true\" mail_from=\"a@x\" smtp_server=\"s\" smtp_login=\"l\"",
    };
    for (const std::string& attributes : cases) {
        // An own account with plain SMTP first: the built-in one must not keep its security.
        Apply(kOwn);
        LogLines log;
        SetLogVerbosity(5);
        Apply(attributes);
        SetLogVerbosity(2);
        const CMailSettings settings = MailSettings();
        EXPECT_FALSE(settings.privateSmtp) << attributes;
        EXPECT_EQ(settings.smtpPort, 465);
        EXPECT_EQ(settings.smtpSecurity, SmtpSecurity::Ssl);
        EXPECT_EQ(settings.smtpLogin, "");
        EXPECT_EQ(settings.smtpPassword, "");
        EXPECT_FALSE(settings.smtpServer.empty());
        EXPECT_FALSE(settings.senderAddress.empty());
        EXPECT_EQ(settings.senderName, "Quorixalarms");
        // The built-in credentials are checked only by their length.
        EXPECT_EQ(settings.smtpLoginBase64.size(), 32u);
        EXPECT_EQ(settings.smtpPasswordBase64.size(), 20u);
        EXPECT_TRUE(log.Has(5, "Use built-in SMTP configuration.")) << attributes;
    }
    ApplySmtpSettings(nullptr);
    EXPECT_FALSE(MailSettings().privateSmtp);
}

TEST(MailSettingsTest, AbsurdPortIsLoggedAndReplaced) {
    // Zero, negative, too large and non-numeric text are each expected to give SSL's default 465
    // and a level-0 line.
    for (const char* port : {"0", "-25", "70000", "abc"}) {
        LogLines log;
        Apply(kOwn + std::string("smtp_security=\"SSL\" smtp_port=\"") + port + "\"");
        EXPECT_EQ(MailSettings().smtpPort, 465) << port;
        EXPECT_TRUE(log.Has(0, std::string("Invalid smtp_port '") + port + "', using port 465")) << port;
    }
}

// Certificate checks are the user's choice, for either account.
TEST(MailSettingsTest, CertificateVerificationIsOptIn) {
    struct Case {
        std::string attributes;
        bool verify;
    };
    // The "True" case shows that only the exact text enables verification. The element without an
    // own account shows that verification still applies to the built-in account.
    const Case cases[] = {
        {kOwn, false},
        {kOwn + std::string("smtp_verify=\"true\""), true},
        {kOwn + std::string("smtp_verify=\"True\""), false},
        {"smtp_verify=\"true\"", true},
        {"smtp_verify=\"yes\"", false},
    };
    for (const Case& c : cases) {
        Apply(c.attributes);
        EXPECT_EQ(MailSettings().smtpVerify, c.verify) << c.attributes;
    }
    ApplySmtpSettings(nullptr);
    EXPECT_FALSE(MailSettings().smtpVerify);
}

TEST(MailSettingsTest, SplitSender) {
    struct Case {
        const char* mailFrom;
        const char* name;
        const char* address;
    };
    const Case cases[] = {
        {"Ops Desk <ops@example.org>", "Ops Desk ", "ops@example.org"},
        {"ops@example.org", "ops@example.org", "ops@example.org"},
        {"<ops@example.org>", "", "ops@example.org"},
        {"Ops <ops@example.org> (desk)", "Ops ", "ops@example.org"},
        {"a > b <c", "a > b <c", "a > b <c"},
        {"Ops <a<b@x>>", "Ops ", "a<b@x>"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // The outputs start as "?" so that an empty expected value proves SplitSender wrote them.
        std::string name = "?";
        std::string address = "?";
        SplitSender(c.mailFrom, name, address);
        EXPECT_EQ(name, c.name) << c.mailFrom;
        EXPECT_EQ(address, c.address) << c.mailFrom;
    }
}

}  // namespace
