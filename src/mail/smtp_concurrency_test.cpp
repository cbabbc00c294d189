// Several board workers may send at once, each over its own connection; they
// share only the process-wide TLS context, which the first of them makes.

#include "mail/smtp.h"

#include "support/program_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr int kSenders = 4;

// Four threads each send one mail over TLS to a local test server at the same moment, and every
// mail must reach the server's spool.
TEST(SmtpConcurrencyTest, ThreadsSendAtOnceOverTls)
{
    const std::string script = std::string(QV_TESTS_DIR) + "/smtp_server.py";
    CTempDir dir;
    // Makes a self-signed P-256 certificate for CN localhost, valid for one day, in the temporary
    // directory for the server to present.
    CProgramRun certificate("/usr/bin/openssl",
                            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                             "-keyout", dir.Join("key.pem"), "-out", dir.Join("cert.pem"), "-days", "1", "-subj",
                             "/CN=localhost"},
                            dir);
    ASSERT_TRUE(certificate.WaitEnd(30000));
    ASSERT_EQ(certificate.ExitCode(), 0);
    fs::create_directory(dir.Join("spool"));
    // aiosmtpd comes with Debian's python3-aiosmtpd.
    CProgramRun server("/usr/bin/python3",
                       {script, "--spool", dir.Join("spool"), "--security", "tls", "--cert", dir.Join("cert.pem"),
                        "--key", dir.Join("key.pem")},
                       dir);
    ASSERT_TRUE(server.WaitForStdout("READY ", 20000)) << server.Stderr();
    // The server announces itself as READY followed by its port; the number is read from after the
    // first blank.
    const uint16_t port = static_cast<uint16_t>(std::stoi(server.Stdout().substr(server.Stdout().find(' ') + 1)));

    // Freeing the context first leaves none, so the threads race to create it in NewTlsConnection
    // under its lock.
    CSmtp::ReleaseTls();
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
        // The lambda takes i by value so each thread keeps its own board number; sent and port are
        // shared by reference.
        senders.emplace_back([&, i] {
            try {
                CSmtp smtp;
                smtp.SetServer("127.0.0.1");
                smtp.SetPort(port);
                smtp.SetSecurity(SmtpSecurity::Ssl);
                smtp.SetLogin("user");
                smtp.SetPassword("secret");
                smtp.SetSenderMail("alarms@example.com");
                smtp.AddTo("ops@example.com");
                smtp.SetSubject("board " + std::to_string(i));
                smtp.AddBodyLines({"QUORIX VIGILUX", " ALARM from board " + std::to_string(i)});
                smtp.SendMail();
                ++sent;
            } catch (const ECSmtp& error) {
                ADD_FAILURE() << "board " << i << ": " << error.ErrorText();
            }
        });
    }
    for (std::thread& sender : senders)
        sender.join();
    // Called only after every thread has joined, so no connection is being made while the context
    // goes.
    CSmtp::ReleaseTls();

    EXPECT_EQ(sent.load(), kSenders);
    int delivered = 0;
    // Files in the spool other than .eml are not counted.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.Join("spool")))
        delivered += entry.path().extension() == ".eml" ? 1 : 0;
    EXPECT_EQ(delivered, kSenders);
}

}  // namespace
