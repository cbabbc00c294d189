/*
 * Tests SetPrivateSmtp and RemovePrivateSmtp against a temporary Cfg directory holding a
 * config.qxas written through WriteQxasFile. The fixture rewrites the configuration from kConfig
 * and reads the alarmevent attributes back as a map, so each case compares exactly which
 * attributes were stored. Tables cover several ground: accepted account files and how security and
 * port are completed, bad files with their exact messages, and overlong lines. They also cover
 * missing files or directories, a configuration without the events element, and removal followed
 * by a second removal.
 */
#include "events/private_smtp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "base/files.h"
#include "crypto/qxas_file.h"
#include "events/events_test_support.h"
#include "events/mail_settings.h"
#include "platform/system_dirs.h"
#include "support/temp_dir.h"

namespace {

using Attributes = std::map<std::string, std::string>;

// A root attribute, an events element that already has an attribute and a child, and a device
// element, so the tests can see that storing the account changes only the account attributes.
constexpr const char* kConfig =
    "<config ratelimit_count=\"3\"><alarmevent smtp_verify=\"true\"><mail label=\"Mail\" to=\"a@x|\"/></alarmevent>"
    "<SN12345><alarm label=\"Level\"/></SN12345></config>";

// A Cfg directory with its config.qxas, and the settings that name it.
class PrivateSmtpTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetEnvironment("QUORIX_RUNTIME_DIR", dir.Join("run"));
        settings["CFG"] = dir.Join("cfg");
        ASSERT_TRUE(MakeDirs(false, settings["CFG"]));
        WriteConfig(kConfig);
    }
    void WriteConfig(const std::string& text) { ASSERT_TRUE(WriteQxasFile(ConfigPath(), text)); }
    std::string ConfigPath() const { return dir.Join("cfg/config.qxas"); }
    std::string ConfigBytes() const { return dir.ReadFile("cfg/config.qxas"); }
    std::string AccountFile(const std::string& content) const { return dir.WriteFile("smtp.txt", content); }

    // Every attribute of the stored "alarmevent" element.
    Attributes StoredEvents() const {
        // Reads the whole file back, so expected maps must also list the smtp_verify of kConfig
        // and the private_smtp flag.
        std::string text;
        EXPECT_TRUE(ReadQxasFile(ConfigPath(), text));
        auto document = ParseXml(text);
        Attributes attributes;
        const tinyxml2::XMLElement* events = document->RootElement()->FirstChildElement("alarmevent");
        for (const tinyxml2::XMLAttribute* a = events->FirstAttribute(); a; a = a->Next())
            attributes[a->Name()] = a->Value();
        return attributes;
    }

    CTempDir dir{"qv-private-smtp"};
    SettingsMap settings;
};

// The full attribute set after a successful store: the smtp_verify already in kConfig,
// private_smtp set to true, and the six account keys with the server, login and password of kRest.
Attributes Account(const std::string& mailFrom, const std::string& security, const std::string& port) {
    return {{"smtp_verify", "true"}, {"private_smtp", "true"},     {"mail_from", mailFrom},
            {"smtp_server", "mail.example.org"}, {"smtp_login", "ops"}, {"smtp_password", "s3cr=t"},
            {"smtp_security", security},         {"smtp_port", port}};
}

// The password holds an "=": a line is split at its first "=", so the value stays "s3cr=t" whole.
const std::string kRest = "smtp_server=mail.example.org\nsmtp_login=ops\nsmtp_password=s3cr=t\n";

TEST_F(PrivateSmtpTest, StoresTheAccount) {
    struct Case {
        const char* name;
        std::string file;
        Attributes expected;
    };
    // A security other than SSL or TLS is cleared; a port that AtoI reads as 0, or a missing one,
    // becomes 465 with security and 25 without. In the blanks case SMTP_PORT differs from
    // smtp_port by case and is ignored, the remark has no "=", and the second mail_from replaces
    // the first, giving a@x, SSL and 465. The longest line is "mail_from=" plus 501 characters,
    // exactly 511, and is still read.
    const Case cases[] = {
        {"TLS without port", "mail_from=Ops Desk <ops@example.org>\nsmtp_security=TLS\n" + kRest,
         Account("Ops Desk <ops@example.org>", "TLS", "465")},
        {"unknown security", "mail_from=ops@example.org\nsmtp_security=none\n" + kRest,
         Account("ops@example.org", "", "25")},
        {"no security, port 0", "mail_from=ops@example.org\nsmtp_port=0\n" + kRest,
         Account("ops@example.org", "", "25")},
        {"SSL with port", "mail_from=a@x\nsmtp_security=SSL\nsmtp_port=587\n" + kRest, Account("a@x", "SSL", "587")},
        {"blanks, tabs, CRLF, comments, repeats",
         " \tmail_from \t= \tfirst@x \r\n# a remark\r\nSMTP_PORT=99\r\nmail_from= a@x\t\r\n"
         "smtp_security =\tSSL\r\n" + kRest,
         Account("a@x", "SSL", "465")},
        {"longest line", "mail_from=" + std::string(501, 'm') + "\n" + kRest,
         Account(std::string(501, 'm'), "", "25")},
    };
    for (const Case& c : cases) {
        // Each case starts from kConfig so attributes of the previous case cannot carry over.
        WriteConfig(kConfig);
        // Preset to "?" to show that a successful store clears errorText.
        std::string errorText = "?";
        EXPECT_TRUE(SetPrivateSmtp(settings, AccountFile(c.file), errorText)) << c.name << ": " << errorText;
        EXPECT_EQ(errorText, "") << c.name;
        EXPECT_EQ(StoredEvents(), c.expected) << c.name;
    }
    // The rest of the document stays as it was.
    std::string text;
    // After the last case, the root attribute, the mail child of alarmevent and the device element
    // from kConfig must still be there.
    ASSERT_TRUE(ReadQxasFile(ConfigPath(), text));
    auto document = ParseXml(text);
    EXPECT_STREQ(document->RootElement()->Attribute("ratelimit_count"), "3");
    EXPECT_NE(document->RootElement()->FirstChildElement("alarmevent")->FirstChildElement("mail"), nullptr);
    EXPECT_NE(document->RootElement()->FirstChildElement("SN12345"), nullptr);
}

// Each bad file gives its answer and leaves config.qxas as it was.
TEST_F(PrivateSmtpTest, BadFilesLeaveTheConfigurationUntouched) {
    struct Case {
        std::string file;
        const char* errorText;
    };
    const std::string from = "mail_from=a@x\n";
    // The overlong remark is "# " plus 510 characters, 512 in all, one past kMaxLineLength. The
    // NUL case is built with an explicit length of 30 bytes so the NUL stays in the file, and its
    // null errorText marks a case that must succeed.
    const Case cases[] = {
        {kRest, "Missing mail_from field in configuration file."},
        {"mail_from=Ops & co <a@x>\n" + kRest, "Invalid mail_from field in configuration file."},
        {from + "smtp_login=ops\nsmtp_password=p\n", "Missing smtp_server field in configuration."},
        {from + "smtp_server=\"mx\"\nsmtp_login=ops\nsmtp_password=p\n",
         "Invalid smtp_server field in configuration file."},
        {from + "smtp_server=mx\nsmtp_password=p\n", "Missing smtp_login field in configuration."},
        {from + "smtp_server=mx\nsmtp_login=o&o\nsmtp_password=p\n", "Invalid smtp_login field in configuration file."},
        {from + "smtp_server=mx\nsmtp_login=ops\n", "Missing smtp_password field in configuration."},
        {from + "smtp_server=mx\nsmtp_login=ops\nsmtp_password=pa\"ss\n",
         "Invalid smtp_password field in configuration file."},
        // The first check that fails answers.
        {"mail_from=\"\nsmtp_login=o&o\n", "Invalid mail_from field in configuration file."},
        // A key is case-sensitive and a line needs its "=".
        {"MAIL_FROM=a@x\nmail_from\n" + kRest, "Missing mail_from field in configuration file."},
        // A line over 511 characters ends the reading: what follows is missing.
        {from + "smtp_server=mx\n# " + std::string(510, 'x') + "\nsmtp_login=ops\nsmtp_password=p\n",
         "Missing smtp_login field in configuration."},
        {"", "Missing mail_from field in configuration file."},
        {std::string("mail_from=a@x\0\nsmtp_server=mx\n", 30) + "smtp_login=o\nsmtp_password=p\n", nullptr},
    };
    // Taken once: every refusal here happens before the configuration is opened, so the bytes must
    // match after each failed case.
    const std::string before = ConfigBytes();
    for (const Case& c : cases) {
        std::string errorText;
        const bool stored = SetPrivateSmtp(settings, AccountFile(c.file), errorText);
        if (!c.errorText) {
            // A NUL ends its line like a line end.
            EXPECT_TRUE(stored) << errorText;
            EXPECT_EQ(StoredEvents()["mail_from"], "a@x");
            // Restores kConfig after the one accepted case so later reads start from the same
            // content.
            WriteConfig(kConfig);
            continue;
        }
        EXPECT_FALSE(stored) << c.file;
        EXPECT_EQ(errorText, c.errorText) << c.file;
        EXPECT_EQ(ConfigBytes(), before) << c.file;
    }
}

TEST_F(PrivateSmtpTest, LongLineIsLogged) {
    LogLines lines;
    std::string errorText;
    const std::string path = AccountFile("mail_from=a@x\n" + std::string(512, 'x') + "\n" + kRest);
    EXPECT_FALSE(SetPrivateSmtp(settings, path, errorText));
    EXPECT_EQ(errorText, "Missing smtp_server field in configuration.");
    EXPECT_TRUE(lines.Has(0, "Line 2 of '" + path + "' is longer than 511 characters: the rest of the file is ignored"));
}

TEST_F(PrivateSmtpTest, MissingFilesAndDirectories) {
    const std::string good = AccountFile("mail_from=a@x\n" + kRest);
    struct Case {
        const char* name;
        SettingsMap settings;
        std::string path;
        const char* errorText;
    };
    // With no Cfg setting, a message is printed and errorText stays empty. A Cfg of the temporary
    // directory itself exists but holds no config.qxas, so only reading the configuration fails.
    const Case cases[] = {
        {"no account file", settings, dir.Join("none.txt"), "Missing SMTP file or can not open it."},
        {"a directory as account file", settings, dir.Path(), "Missing SMTP file or can not open it."},
        {"no Cfg setting", {{"LOG", dir.Path()}}, good, ""},
        {"no Cfg directory", {{"CFG", dir.Join("gone")}}, good, "No Cfg directory for 'QUORIX Vigilux'."},
        {"no config.qxas", {{"CFG", dir.Path()}}, good, "Failed to open 'QUORIX Vigilux' configuration file."},
    };
    for (const Case& c : cases) {
        std::string errorText = "?";
        EXPECT_FALSE(SetPrivateSmtp(c.settings, c.path, errorText)) << c.name;
        EXPECT_EQ(errorText, c.errorText) << c.name;
    }
    // None of the failed attempts created a configuration in the temporary directory that served
    // as Cfg.
    EXPECT_FALSE(FileExists(dir.Join("config.qxas")));
}

TEST_F(PrivateSmtpTest, ConfigurationWithoutEventsElement) {
    WriteConfig("<config><SN1/></config>");
    const std::string before = ConfigBytes();
    LogLines lines;
    std::string errorText = "?";
    EXPECT_FALSE(SetPrivateSmtp(settings, AccountFile("mail_from=a@x\n" + kRest), errorText));
    // A missing alarmevent element gives no text to show, only the log line, and neither storing
    // nor removing rewrites the file.
    EXPECT_EQ(errorText, "");
    EXPECT_TRUE(lines.Has(0, "No 'alarmevent' element in '" + ConfigPath() + "'"));
    EXPECT_FALSE(RemovePrivateSmtp(settings));
    EXPECT_EQ(ConfigBytes(), before);
}

TEST_F(PrivateSmtpTest, RemoveTakesTheAccountAway) {
    std::string errorText;
    ASSERT_TRUE(SetPrivateSmtp(settings, AccountFile("mail_from=a@x\nsmtp_security=SSL\n" + kRest), errorText));
    std::string text;
    ASSERT_TRUE(ReadQxasFile(ConfigPath(), text));
    // Feeds the stored element to the mail settings reader, checking that the attribute names
    // written here are the ones it takes, the password with its "=" included.
    ApplySmtpSettings(ParseXml(text)->RootElement()->FirstChildElement("alarmevent"));
    EXPECT_TRUE(MailSettings().privateSmtp);
    EXPECT_EQ(MailSettings().smtpPassword, "s3cr=t");

    EXPECT_TRUE(RemovePrivateSmtp(settings));
    // Only the smtp_verify from kConfig is left; the private_smtp flag and all six account keys
    // are gone.
    EXPECT_EQ(StoredEvents(), (Attributes{{"smtp_verify", "true"}}));
    // Removing again finds nothing to remove and is no failure.
    EXPECT_TRUE(RemovePrivateSmtp(settings));

    LogLines lines;
    // Empty settings fail before any file is touched; a Cfg directory that does not exist fails at
    // reading config.qxas, and that reason is logged.
    EXPECT_FALSE(RemovePrivateSmtp({}));
    EXPECT_FALSE(RemovePrivateSmtp({{"CFG", dir.Join("gone")}}));
    EXPECT_TRUE(lines.Has(0, "Failed to open 'QUORIX Vigilux' configuration file."));
}

}  // namespace
