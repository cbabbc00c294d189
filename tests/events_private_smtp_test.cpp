// The private SMTP commands of the program: their answers and exit codes,
// what they leave in config.qxas, and the reload they ask of a running
// monitor (played by the bus's stand-in monitor in this process).

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "base/files.h"
#include "crypto/qxas_file.h"
#include "platform/system_dirs.h"
#include "stand_in_monitor.h"
#include "support/program_run.h"

namespace {

using Attributes = std::map<std::string, std::string>;

// One mail sink and no SMTP attributes on alarmevent.
constexpr const char* kConfig = "<config><alarmevent><mail label=\"Mail\" to=\"a@x|\"/></alarmevent></config>";
// Spaces and tabs around '=' are allowed: kStoredAccount holds the trimmed values. It also holds
// private_smtp="true" and smtp_port="465", which this file does not give.
constexpr const char* kAccount =
    "mail_from = Ops Desk <ops@example.org>\nsmtp_server\t=\tmail.example.org\nsmtp_login=ops\n"
    "smtp_password=s3cret\nsmtp_security=TLS\n";
constexpr int kWaitMs = 10000;

// changed selects both the expected exit code (0 or 2) and the check: stored attributes when
// changed, an identical config.qxas when not. out is the whole of stdout.
struct Case {
    const char* name;
    std::vector<std::string> arguments;  // "<file>" stands for the account file
    const char* accountFile;             // null: none written
    const char* config;                  // null: no config.qxas
    std::string out;
    bool changed;
    Attributes stored;                   // the "alarmevent" attributes afterwards
};

const Attributes kStoredAccount = {
    {"private_smtp", "true"}, {"mail_from", "Ops Desk <ops@example.org>"}, {"smtp_server", "mail.example.org"},
    {"smtp_login", "ops"},    {"smtp_password", "s3cret"},                 {"smtp_security", "TLS"},
    {"smtp_port", "465"}};

// After a remove only smtp_verify is left on alarmevent; every other account attribute is gone.
constexpr const char* kConfigWithAccount =
    "<config><alarmevent private_smtp=\"true\" mail_from=\"a@x\" smtp_server=\"mx\" smtp_login=\"l\" "
    "smtp_password=\"p\" smtp_security=\"\" smtp_port=\"25\" smtp_verify=\"true\"/></config>";

// In "set ends the parsing" the trailing --version prints nothing, since stdout holds only the
// success line.
const Case kCases[] = {
    {"set", {"--set-private-smtp", "<file>"}, kAccount, kConfig, "Private SMTP successfully configured.\n", true,
     kStoredAccount},
    {"set with a bad password", {"--set-private-smtp", "<file>"}, "mail_from=a@x\nsmtp_server=mx\nsmtp_login=l\n"
     "smtp_password=p\"w\n", kConfig,
     "Failed to configure private SMTP.\nInvalid smtp_password field in configuration file.\n", false, {}},
    {"set without a file", {"--set-private-smtp", "<file>"}, nullptr, kConfig,
     "Failed to configure private SMTP.\nMissing SMTP file or can not open it.\n", false, {}},
    {"set without config.qxas", {"--set-private-smtp", "<file>"}, kAccount, nullptr,
     "Failed to configure private SMTP.\nFailed to open 'QUORIX Vigilux' configuration file.\n", false, {}},
    {"set ends the parsing", {"--set-private-smtp", "<file>", "--version"}, kAccount, kConfig,
     "Private SMTP successfully configured.\n", true, kStoredAccount},
    {"remove", {"--remove-private-smtp"}, nullptr, kConfigWithAccount, "Private SMTP successfully removed.\n", true,
     {{"smtp_verify", "true"}}},
    {"remove without config.qxas", {"--remove-private-smtp"}, nullptr, nullptr,
     "Failed to remove private SMTP configuration.\n", false, {}},
};

class PrivateSmtpCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The program's path comes from QV_PROGRAM; an empty path stops the test before any case
        // runs.
        program = ProgramPath("QV_PROGRAM");
        ASSERT_FALSE(program.empty());
    }

    // Called only for changed cases, so the root and its alarmevent element are expected to exist.
    Attributes StoredEvents(const CTempDir& dir) const {
        std::string text;
        EXPECT_TRUE(ReadQxasFile(dir.Join("cfg/config.qxas"), text));
        tinyxml2::XMLDocument document;
        document.Parse(text.c_str());
        Attributes attributes;
        const tinyxml2::XMLElement* events = document.RootElement()->FirstChildElement("alarmevent");
        for (const tinyxml2::XMLAttribute* a = events->FirstAttribute(); a; a = a->Next())
            attributes[a->Name()] = a->Value();
        return attributes;
    }

    // Runs the case in a directory of its own; with a monitor, returns the
    // reloads it was asked for.
    void Run(const Case& c, bool withMonitor) {
        SCOPED_TRACE(std::string(c.name) + (withMonitor ? ", monitor running" : ", no monitor"));
        // A fresh directory per case, so no case sees another case's config.qxas or account file.
        CTempDir dir("qv-smtp-cmd");
        // The program runs in dir: its Cfg directory is dir/cfg.
        ASSERT_TRUE(MakeDirs(false, dir.Join("cfg")));
        ASSERT_TRUE(MakeDirs(false, dir.Join("run")));
        if (c.config) {
            ASSERT_TRUE(WriteQxasFile(dir.Join("cfg/config.qxas"), c.config));
        }
        // Snapshot for the unchanged cases, which must leave config.qxas byte for byte as it was.
        const std::string before = dir.ReadFile("cfg/config.qxas");
        const std::string accountPath = dir.Join("smtp.txt");
        if (c.accountFile) dir.WriteFile("smtp.txt", c.accountFile);

        std::unique_ptr<CStandInMonitor> monitor;
        if (withMonitor) {
            SetEnvironment("QUORIX_RUNTIME_DIR", dir.Join("run"));
            monitor = std::make_unique<CStandInMonitor>(true);
            ASSERT_TRUE(monitor->Open());
        }

        std::vector<std::string> arguments;
        for (const std::string& argument : c.arguments) arguments.push_back(argument == "<file>" ? accountPath : argument);
        CProgramRun run(program, arguments, dir);
        ASSERT_TRUE(run.WaitEnd(kWaitMs));
        // A command that failed ends with exit code 2.
        EXPECT_EQ(run.ExitCode(), c.changed ? 0 : 2);
        EXPECT_EQ(run.Stdout(), c.out);
        if (c.changed) {
            EXPECT_EQ(StoredEvents(dir), c.stored);
        } else {
            EXPECT_EQ(dir.ReadFile("cfg/config.qxas"), before);
        }

        if (monitor) {
            // The notification is written before the program ends; give the
            // monitor's thread its moment to take it.
            const int expected = c.changed ? 1 : 0;
            // Waits up to kWaitMs in 10 ms steps. When no reload is expected the loop does not
            // wait at all, so the exact check below also catches an extra reload.
            for (int waited = 0; monitor->Reloads() < expected && waited < kWaitMs; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(monitor->Reloads(), expected);
            monitor.reset();
        }
    }

    std::string program;
};

TEST_F(PrivateSmtpCommandTest, AnswersAndStoredAccountWithoutMonitor) {
    for (const Case& c : kCases) Run(c, false);
}

TEST_F(PrivateSmtpCommandTest, RunningMonitorIsToldAfterEachChange) {
    // The same cases with a monitor: each change must bring exactly one reload, and each failure
    // none.
    for (const Case& c : kCases) Run(c, true);
}

}  // namespace
