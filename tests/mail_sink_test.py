#!/usr/bin/env python3
"""The mail sink against a real SMTP server.

qv_mail_sink (QV_MAIL_SINK) fires the program's mail sink once, with the SMTP
account and the alarm given on its command line, at the server of
tests/smtp_server.py (see mail_transport_test.py). The delivered message is
read back with the email package: subject, body lines, recipients and the
compressed log.
"""

import bz2
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mail_transport_test import MailTest, addresses  # noqa: E402  (the server and its certificate)

SINK = os.environ.get("QV_MAIL_SINK", "")
TIME = "2025/01/02 03:04:05"
SITE = "Studio A"
LOG = b"".join(b"2025/01/02 03:04:%02d Level=-%d dB\n" % (i % 60, i % 97) for i in range(5000))


class MailSinkTest(MailTest):
    @classmethod
    def setUpClass(cls):
        if not SINK or not os.path.exists(SINK):
            raise RuntimeError("QV_MAIL_SINK does not name the built qv_mail_sink")
        super().setUpClass()

    def account(self, server, security="", extra="", host="127.0.0.1", password="secret"):
        """The "alarmevent" element with the own account at the test server."""
        return ('<alarmevent private_smtp="true" mail_from="Ops Desk &lt;ops@example.org&gt;" smtp_server="%s" '
                'smtp_login="user" smtp_password="%s" smtp_security="%s" smtp_port="%d" %s/>'
                % (host, password, security, server.port, extra))

    def fire(self, account, *arguments, to="zed@example.com|amy@example.com|", env=None):
        """(first output line, log lines) of one run of the sink."""
        command = [SINK, "--account", account, "--sink", '<mail label="Ops" to="%s"/>' % to,
                   "--site", SITE, "--time", TIME, *arguments]
        environment = dict(os.environ, TMPDIR=self.client_temp)
        environment.update(env or {})
        result = subprocess.run(command, capture_output=True, timeout=120, env=environment)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        lines = result.stdout.decode().splitlines()
        self.assertEqual(os.listdir(self.client_temp), [], "the sink left files behind")
        return lines[0], lines[1:]

    def delivered(self, server, *arguments, **options):
        outcome, log = self.fire(*arguments, **options)
        self.assertEqual((outcome, log), ("fired true", []))
        messages = server.messages()
        self.assertEqual(len(messages), 1)
        return messages[0]

    def body_lines(self, message):
        """The body's lines, without the empty one that the end of a
        message without attachments adds."""
        if message.is_multipart():
            return next(message.iter_parts()).get_content().splitlines()
        lines = message.get_content().splitlines()
        self.assertEqual(lines[-1], "")
        return lines[:-1]

    def errors(self, log):
        """The level 0 lines: the failures as the log shows them by default."""
        return [line for line in log if line.startswith("log 0 ")]

    def write_log(self, name="Ethernet_SN12345.log"):
        path = os.path.join(self.directory, name)
        with open(path, "wb") as f:
            f.write(LOG)
        return path


class AlarmMailTest(MailSinkTest):
    def test_start_mail_with_the_rate_limit_note(self):
        for missed, note in ((2, "(There were 2 alarms that were not sent due to rate limit)"), (0, "")):
            with self.subTest(missed=missed):
                server = self.serve()
                message, record = self.delivered(server, self.account(server), "--missed", str(missed),
                                                 "--history", "2025/01/01 10:00:00=2025/01/01 10:05:00")
                self.assertEqual(message["Subject"], "ALARM: Level low at Studio A")
                self.assertEqual(self.body_lines(message), [
                    "QUORIX VIGILUX",
                    " ALARM: Level low at Studio A started at 2025/01/02 03:04:05",
                    ' Variable: "Input level" = -42.5',
                    note,
                    "",
                    "History:",
                    " Alarm From 2025/01/01 10:00:00 to 2025/01/01 10:05:00",
                ])

    def test_end_mail_with_its_history(self):
        cases = [
            (["--history", "2025/01/01 10:00:00=2025/01/01 10:05:00", "--history", "2024/12/31 23:00:00="],
             [" Alarm From 2025/01/01 10:00:00 to 2025/01/01 10:05:00", " Alarm From 2024/12/31 23:00:00 to "]),
            ([], []),
        ]
        for history, lines in cases:
            with self.subTest(history=history):
                server = self.serve()
                message, _ = self.delivered(server, self.account(server), "--ended", "--start-time",
                                            "2025/01/02 02:00:00", "--value", "-3.0", *history)
                self.assertEqual(message["Subject"], "End of alarm: Level low at Studio A")
                self.assertEqual(self.body_lines(message), [
                    "QUORIX VIGILUX",
                    " End of alarm: Level low at Studio A started at 2025/01/02 02:00:00 has now ended at "
                    "2025/01/02 03:04:05",
                    ' Variable: "Input level" = -3.0',
                    "",
                    "",
                    "History:",
                ] + lines)

    def test_server_alarm_message(self):
        server = self.serve()
        message, _ = self.delivered(server, self.account(server), "--message", "Device server lost",
                                    "--source", SITE, "--multi-board")
        self.assertEqual(message["Subject"], "ALARM: Device server lost at Studio A")
        self.assertEqual(self.body_lines(message), [
            "QUORIX VIGILUX", " ALARM: Device server lost at Studio A started at 2025/01/02 03:04:05"])

    def test_account_sender_and_recipients(self):
        server = self.serve(security="starttls")
        message, record = self.delivered(server, self.account(server, "TLS"), "--multi-board")
        self.assertEqual(message["Subject"], "ALARM: Level low at Studio A (SN12345)")
        self.assertTrue(record["tls"])
        self.assertEqual(record["auth"]["login"], "user")
        self.assertEqual(record["mail_from"], "ops@example.org")
        # The smaller address is the To recipient, the other a blind copy
        # that no header shows.
        self.assertEqual(record["rcpt_tos"], ["amy@example.com", "zed@example.com"])
        self.assertEqual(addresses(message["To"]), ["amy@example.com"])
        self.assertIsNone(message["Bcc"])
        self.assertNotIn(b"zed@example.com", server.raw_messages()[0])
        self.assertEqual(message["From"].addresses[0].display_name, "Ops Desk")
        self.assertEqual(addresses(message["From"]), ["ops@example.org"])
        self.assertEqual(message["Reply-To"], "ops@example.org")
        self.assertEqual(message["X-Priority"], "2 (High)")
        self.assertEqual(message["X-Mailer"], "QUORIX Vigilux")

    def test_line_breaks_in_labels_stay_out_of_the_header(self):
        server = self.serve()
        message, record = self.delivered(server, self.account(server), "--label", "Level\r\nBcc: intruder@example.com",
                                         to="amy@example.com")
        self.assertEqual(record["rcpt_tos"], ["amy@example.com"])
        self.assertIsNone(message["Bcc"])
        self.assertEqual(message["Subject"], "ALARM: Level  Bcc: intruder@example.com at Studio A")

    def test_no_recipients_sends_nothing(self):
        server = self.serve(security="tls")
        self.assertEqual(self.fire(self.account(server, "SSL"), to=""), ("fired true", []))
        self.assertEqual(server.messages(), [])
        # Not even a connection: each one would leave its TLS server name.
        self.assertEqual(server.notes("sni.log"), [])


class AttachmentTest(MailSinkTest):
    def test_board_log_goes_compressed_and_leaves_no_bz2_behind(self):
        path = self.write_log()
        server = self.serve(security="tls")
        message, _ = self.delivered(server, self.account(server, "SSL", host="localhost"), "--attach", path)
        parts = list(message.iter_attachments())
        self.assertEqual(len(parts), 1)
        self.assertEqual(parts[0].get_filename(), "Ethernet_SN12345.log.bz2")
        self.assertEqual(parts[0].get_content_type(), "application/x-bzip")
        self.assertEqual(bz2.decompress(parts[0].get_content()), LOG)
        self.assertEqual(self.body_lines(message)[0], "QUORIX VIGILUX")
        self.assertEqual(sorted(os.listdir(self.directory)), ["Ethernet_SN12345.log", "client-tmp",
                                                             os.path.basename(server.spool)])
        with open(path, "rb") as f:
            self.assertEqual(f.read(), LOG)

    def test_missing_log_leaves_the_attachment_out(self):
        server = self.serve()
        missing = os.path.join(self.directory, "Ethernet_SN99999.log")
        outcome, log = self.fire(self.account(server), "--attach", missing)
        self.assertEqual(outcome, "fired true")
        self.assertEqual(len(log), 1, log)
        self.assertIn("Ethernet_SN99999.log", log[0])
        message, _ = server.messages()[0]
        self.assertEqual(message.get_content_type(), "text/plain")


class FailureTest(MailSinkTest):
    def test_failures_are_logged_and_give_false(self):
        cases = [
            ("reject-rcpt", {}, "Server returned error after sending RCPT TO"),
            ("reject-message", {}, "Error in message body"),
            ("close-mid-reply", {}, "Server has closed the connection"),
            ("starttls-fail", {"security": "TLS"}, "SSL problem"),
            (None, {"password": "wrong"}, "Bad login or password"),
        ]
        path = self.write_log()
        for fault, account, text in cases:
            with self.subTest(fault=fault, account=account):
                server = self.serve("--fault", fault) if fault else self.serve("--mechanisms", "LOGIN")
                outcome, log = self.fire(self.account(server, **account), "--attach", path)
                self.assertEqual((outcome, self.errors(log)), ("fired false", ["log 0 Fail to send mail : " + text]))
                self.assertEqual(server.messages(), [])

    def test_unreachable_server(self):
        server = self.serve()
        server.stop()
        outcome, log = self.fire(self.account(server))
        self.assertEqual((outcome, log), ("fired false", ["log 0 Fail to send mail : Function connect failed"]))


class CertificateTest(MailSinkTest):
    def test_verification_is_opt_in(self):
        trusted = {"SSL_CERT_FILE": self.cert}
        cases = [
            ("127.0.0.1", "", {}, "fired true"),
            ("localhost", 'smtp_verify="true"', trusted, "fired true"),
            ("127.0.0.1", 'smtp_verify="true"', trusted, "fired false"),
            ("localhost", 'smtp_verify="true"', {"SSL_CERT_FILE": os.devnull}, "fired false"),
        ]
        for host, extra, env, expected in cases:
            with self.subTest(host=host, extra=extra, env=env):
                server = self.serve(security="tls")
                outcome, log = self.fire(self.account(server, "SSL", extra, host=host), env=env)
                self.assertEqual(outcome, expected)
                if expected == "fired false":
                    self.assertEqual(self.errors(log), ["log 0 Fail to send mail : SSL problem"])


class TestMailTest(MailSinkTest):
    def test_test_mail(self):
        server = self.serve()
        outcome, log = self.fire(self.account(server), "--test")
        self.assertEqual((outcome, log), ("test true ", []))
        message, record = server.messages()[0]
        self.assertEqual(message["Subject"], "QUORIX VIGILUX TEST MAIL at Studio A")
        self.assertEqual(self.body_lines(message), ["QUORIX VIGILUX", " TEST MAIL at Studio A at 2025/01/02 03:04:05"])
        self.assertEqual(record["rcpt_tos"], ["amy@example.com", "zed@example.com"])

    def test_failed_test_mail_answers_with_the_error(self):
        server = self.serve("--fault", "reject-mail")
        outcome, log = self.fire(self.account(server), "--test")
        self.assertEqual(outcome, "test false Server returned error after sending MAIL FROM")
        self.assertEqual(log, ["log 0 Fail to send test mail : Server returned error after sending MAIL FROM"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
