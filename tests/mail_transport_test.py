#!/usr/bin/env python3
"""The SMTP client against a real SMTP server.

qv_smtp_send (QV_SMTP_SEND) sends through the program's CSmtp to
tests/smtp_server.py: aiosmtpd for real deliveries (plain, STARTTLS, TLS from
the first byte, the four logins), a scripted server for conversations that
go wrong. Delivered messages are read back with the email package.
"""

import base64
import bz2
import email
import email.policy
import email.utils
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_SCRIPT = os.path.join(HERE, "smtp_server.py")
SEND = os.environ.get("QV_SMTP_SEND", "")

# The client gives up on a silent server after 30 s; allow for a slow machine.
STALL_LIMIT_S = 45
FIVE_MB = 5 * 1024 * 1024
BOUNDARY = "__MESSAGE__ID__54yg6f6h6y456345"


def addresses(header):
    return [address.addr_spec for address in header.addresses]


def server_python():
    """A Python that has aiosmtpd (the Debian package installs it for
    /usr/bin/python3, which need not be the one running this test)."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        if candidate and os.path.exists(candidate):
            probe = subprocess.run([candidate, "-c", "import aiosmtpd"], capture_output=True)
            if probe.returncode == 0:
                return candidate
    raise RuntimeError("aiosmtpd is missing: install the Debian package python3-aiosmtpd")


class MailServer:
    """tests/smtp_server.py in a process of its own, stopped by stop()."""

    def __init__(self, python, directory, *arguments):
        self.spool = tempfile.mkdtemp(prefix="spool-", dir=directory)
        self.process = subprocess.Popen(
            [python, SERVER_SCRIPT, "--spool", self.spool, *arguments],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.process.stdout], [], [], 20)
        line = self.process.stdout.readline().decode() if ready else ""
        if not line.startswith("READY "):
            self.stop()
            raise RuntimeError("SMTP server did not start: %r %s" % (line, self.process.stderr.read().decode()))
        self.port = int(line.split()[1])

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()

    def messages(self):
        """(message, envelope record) of every accepted message, in order."""
        result = []
        for name in sorted(os.listdir(self.spool)):
            if name.endswith(".eml"):
                with open(os.path.join(self.spool, name), "rb") as f:
                    message = email.message_from_binary_file(f, policy=email.policy.default)
                with open(os.path.join(self.spool, name[:-4] + ".json")) as f:
                    result.append((message, json.load(f)))
        return result

    def raw_messages(self):
        result = []
        for name in sorted(os.listdir(self.spool)):
            if name.endswith(".eml"):
                with open(os.path.join(self.spool, name), "rb") as f:
                    result.append(f.read())
        return result

    def notes(self, name):
        path = os.path.join(self.spool, name)
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()


class MailTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not SEND or not os.path.exists(SEND):
            raise RuntimeError("QV_SMTP_SEND does not name the built qv_smtp_send")
        cls.python = server_python()
        cls.certs = tempfile.mkdtemp(prefix="qv-mail-certs-")
        cls.cert = os.path.join(cls.certs, "cert.pem")
        cls.key = os.path.join(cls.certs, "key.pem")
        # The certificate names localhost only, so that 127.0.0.1 is a name
        # mismatch for a client that verifies.
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", cls.key, "-out", cls.cert, "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost"], check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.certs, ignore_errors=True)

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="qv-mail-")
        self.addCleanup(shutil.rmtree, self.directory, True)
        # The client's own temporary folder, to see what it leaves there.
        self.client_temp = os.path.join(self.directory, "client-tmp")
        os.mkdir(self.client_temp)

    def serve(self, *arguments, security="none"):
        extra = ["--security", security]
        if security != "none":
            extra += ["--cert", self.cert, "--key", self.key]
        server = MailServer(self.python, self.directory, *extra, *arguments)
        self.addCleanup(server.stop)
        return server

    def start_send(self, server, *arguments, host="127.0.0.1", security="none", login=("user", "secret"),
                   env=None):
        command = [SEND, "--server", host, "--port", str(server.port), "--security", security,
                   "--from", "alarms@example.com", "--local-host", "qv-client"]
        if login:
            command += ["--login", login[0], "--password", login[1]]
        command += list(arguments)
        if "--to" not in arguments:
            command += ["--to", "ops@example.com"]
        environment = dict(os.environ, TMPDIR=self.client_temp)
        environment.update(env or {})
        return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)

    def finish(self, process):
        """(first line of the output, standard error, seconds taken)."""
        start = time.monotonic()
        out, err = process.communicate(timeout=STALL_LIMIT_S + 30)
        elapsed = time.monotonic() - start
        self.assertIn(process.returncode, (0, 1), "qv_smtp_send failed: %s" % err.decode())
        return out.decode().strip(), err.decode(), elapsed

    def send(self, server, *arguments, **options):
        started = time.monotonic()
        result, err, _ = self.finish(self.start_send(server, *arguments, **options))
        return result, err, time.monotonic() - started

    def assert_sent(self, server, *arguments, **options):
        result, err, _ = self.send(server, *arguments, **options)
        self.assertEqual(result, "sent", err)
        self.assertEqual(os.listdir(self.client_temp), [], "the client left files behind")
        return server.messages()[-1]


class DeliveryTest(MailTest):
    def test_each_security_delivers_headers_body_and_recipients(self):
        for security, client in (("none", "none"), ("starttls", "tls"), ("tls", "ssl")):
            with self.subTest(security=security):
                server = self.serve(security=security)
                message, record = self.assert_sent(
                    server, "--to", "ops@example.com", "--bcc", "chief@example.com", "--bcc", "night@example.com",
                    "--from-name", "Quorixalarms", "--reply-to", "alarms@example.com", "--mailer", "QUORIX Vigilux",
                    "--priority", "2", "--subject", "ALARM: Level at Studio 1",
                    "--body", "QUORIX VIGILUX\n ALARM: Level\n.starts with a dot\n\nlast",
                    host="localhost", security=client)
                self.assertEqual(record["rcpt_tos"], ["ops@example.com", "chief@example.com", "night@example.com"])
                self.assertEqual(record["tls"], security != "none")
                self.assertTrue(record["authenticated"])
                self.assertEqual(record["ehlo"], "qv-client")
                self.assertEqual(message["From"], "Quorixalarms <alarms@example.com>")
                self.assertEqual(addresses(message["To"]), ["ops@example.com"])
                # Blind copies reach their mailboxes without anyone seeing them.
                self.assertIsNone(message["Bcc"])
                self.assertEqual(message["Subject"], "ALARM: Level at Studio 1")
                self.assertEqual(message["Reply-To"], "alarms@example.com")
                self.assertEqual(message["X-Mailer"], "QUORIX Vigilux")
                self.assertEqual(message["X-Priority"], "2 (High)")
                self.assertEqual(message.get_content_type(), "text/plain")
                date = email.utils.parsedate_to_datetime(message["Date"])
                self.assertIsNotNone(date.tzinfo, "the Date header carries its zone")
                self.assertLess(abs(time.time() - date.timestamp()), 600)
                self.assertEqual(message.get_content().splitlines(),
                                 ["QUORIX VIGILUX", " ALARM: Level", ".starts with a dot", "", "last", ""])
                if security != "none":
                    self.assertEqual(server.notes("sni.log"), ["localhost"])

    def test_line_breaks_in_texts_cannot_add_headers_or_commands(self):
        server = self.serve()
        message, record = self.assert_sent(
            server, "--subject", "Level\r\nBcc: intruder@example.com", "--from-name", "Bot\nX-Evil: 1",
            "--body", "first\r\n.\r\nMAIL FROM:<intruder@example.com>\rlast")
        self.assertEqual(record["rcpt_tos"], ["ops@example.com"])
        self.assertIsNone(message["Bcc"])
        self.assertIsNone(message["X-Evil"])
        self.assertEqual(message["Subject"], "Level  Bcc: intruder@example.com")
        self.assertEqual(message.get_content().splitlines(),
                         ["first", ".", "MAIL FROM:<intruder@example.com>last", ""])

    def test_empty_body_and_sender_name(self):
        server = self.serve()
        self.assert_sent(server, "--subject", "")
        raw = server.raw_messages()[-1]
        self.assertIn(b"\r\nFrom:  <alarms@example.com>\r\n", raw)
        self.assertIn(b"\r\nSubject:  \r\n", raw)
        self.assertIn(b'\r\nContent-type: text/plain; charset="utf-8"\r\n', raw)
        self.assertNotIn(BOUNDARY.encode(), raw)
        self.assertTrue(raw.endswith(b"\r\n\r\n \r\n\r\n"), raw[-40:])


class AttachmentTest(MailTest):
    def write(self, name, content):
        path = os.path.join(self.directory, name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def test_compressed_log_arrives_whole_and_leaves_nothing_behind(self):
        log = b"".join(b"2025/01/02 03:04:%02d Level=-%d dB\n" % (i % 60, i % 97) for i in range(20000))
        path = self.write("Ethernet_SN1234.log", log)
        server = self.serve(security="tls")
        message, _ = self.assert_sent(server, "--attach", path, "--compress", "--body", "see the log",
                                      security="ssl")
        self.assertEqual(message.get_content_type(), "multipart/mixed")
        parts = list(message.iter_attachments())
        self.assertEqual(len(parts), 1)
        self.assertEqual(parts[0].get_filename(), "Ethernet_SN1234.log.bz2")
        self.assertEqual(parts[0].get_content_type(), "application/x-bzip")
        self.assertEqual(bz2.decompress(parts[0].get_content()), log)
        self.assertEqual(next(message.iter_parts()).get_content(), "see the log")
        self.assertTrue(os.path.exists(path), "the original stays")

    def test_base64_lines_of_54_bytes(self):
        cases = [("empty", b""), ("short", b"x" * 10), ("exact", bytes(range(54)) * 10), ("odd", os.urandom(1000))]
        paths = [self.write(name, content) for name, content in cases]
        server = self.serve()
        arguments = []
        for path in paths:
            arguments += ["--attach", path + "=application/octet-stream"]
        message, _ = self.assert_sent(server, *arguments)
        parts = list(message.iter_attachments())
        self.assertEqual([part.get_filename() for part in parts], [name for name, _ in cases])
        for (name, content), part in zip(cases, parts):
            with self.subTest(name=name):
                self.assertEqual(part.get_content(), content)
                lines = part.get_payload().split("\n")
                full = [line for line in lines if len(line.rstrip("\r")) == 72]
                self.assertEqual(len(full), len(content) // 54)
                if content and len(content) % 54 == 0:
                    # The last piece read is empty and gives an empty line.
                    self.assertEqual(lines[len(content) // 54].rstrip("\r"), "")

    def test_five_megabytes_and_1023_bytes_pass_1024_fail(self):
        first = self.write("first.bin", os.urandom(FIVE_MB // 2))
        for extra, expected in ((1023, "sent"), (1024, "error 405: Message is too big")):
            with self.subTest(extra=extra):
                second = self.write("second.bin", os.urandom(FIVE_MB - FIVE_MB // 2 + extra))
                server = self.serve()
                result, err, _ = self.send(server, "--attach", first, "--attach", second)
                self.assertEqual(result, expected, err)
                self.assertEqual(len(server.messages()), 1 if expected == "sent" else 0)

    def test_missing_attachment_is_refused_before_connecting(self):
        server = self.serve(security="tls")
        result, _, _ = self.send(server, "--attach", os.path.join(self.directory, "nothing.log"), security="ssl")
        self.assertEqual(result, "error 404: File not exist")
        self.assertEqual(server.notes("sni.log"), [])

    def test_compression_failure_leaves_the_file_out(self):
        server = self.serve()
        message, _ = self.assert_sent(server, "--attach", os.path.join(self.directory, "gone.log"), "--compress")
        self.assertEqual(message.get_content_type(), "text/plain")


class LoginTest(MailTest):
    def test_first_offered_mechanism_of_the_fixed_order(self):
        cases = [
            ("LOGIN PLAIN CRAM-MD5 DIGEST-MD5", "LOGIN"),
            ("PLAIN LOGIN", "LOGIN"),
            ("DIGEST-MD5 CRAM-MD5 PLAIN", "PLAIN"),
            ("DIGEST-MD5 CRAM-MD5", "CRAM-MD5"),
            ("DIGEST-MD5", "DIGEST-MD5"),
        ]
        for offered, used in cases:
            with self.subTest(offered=offered):
                server = self.serve("--mechanisms", offered)
                _, record = self.assert_sent(server)
                self.assertTrue(record["authenticated"])
                self.assertEqual(record["auth"]["mechanism"], used)
                self.assertEqual(record["auth"]["login"], "user")

    def test_digest_md5_without_realm(self):
        server = self.serve("--mechanisms", "DIGEST-MD5", "--realm", "")
        _, record = self.assert_sent(server)
        self.assertTrue(record["authenticated"])
        self.assertNotIn("realm=", record["auth"]["answer"])
        self.assertTrue(record["auth"]["answer"].startswith('charset=utf-8,username="user",nonce="'))

    def test_cram_md5_answers_the_rfc_2195_example(self):
        server = self.serve("--mechanisms", "CRAM-MD5", "--cram-challenge", "<1896.697170952@postoffice.reston.mci.net>",
                            "--user", "tim", "--password", "tanstaaftanstaaf")
        _, record = self.assert_sent(server, login=("tim", "tanstaaftanstaaf"))
        self.assertEqual(record["auth"]["answer"], "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw")

    def test_stored_base64_login_is_sent_unchanged(self):
        server = self.serve("--mechanisms", "LOGIN")
        _, record = self.assert_sent(server, "--login-base64", base64.b64encode(b"user").decode(),
                                     "--password-base64", base64.b64encode(b"secret").decode(), login=None)
        self.assertEqual(record["auth"]["login"], "user")

    def test_refused_password(self):
        cases = [
            ("LOGIN", "error 406: Bad login or password"),
            ("PLAIN", "error 302: Server returned error after sending AUTH PLAIN"),
            ("CRAM-MD5", "error 406: Bad login or password"),
            ("DIGEST-MD5", "error 306: Server returned error after sending MD5 DIGEST"),
        ]
        for mechanism, expected in cases:
            with self.subTest(mechanism=mechanism):
                server = self.serve("--mechanisms", mechanism)
                result, _, _ = self.send(server, login=("user", "wrong"))
                self.assertEqual(result, expected)
                self.assertEqual(server.messages(), [])

    def test_no_auth_offered_sends_without_login(self):
        server = self.serve("--mechanisms", "")
        _, record = self.assert_sent(server)
        self.assertFalse(record["authenticated"])

    def test_missing_credentials(self):
        server = self.serve()
        self.assertEqual(self.send(server, login=None)[0], "error 204: Undefined user login")
        self.assertEqual(self.send(server, "--login", "user", login=None)[0], "error 205: Undefined user password")
        _, record = self.assert_sent(server, "--no-auth", login=None)
        self.assertFalse(record["authenticated"])


class TlsTest(MailTest):
    def test_certificate_verification_is_opt_in(self):
        trusted = {"SSL_CERT_FILE": self.cert}
        cases = [
            ("localhost", [], {}, "sent"),
            ("localhost", ["--verify"], trusted, "sent"),
            ("127.0.0.1", ["--verify"], trusted, "error 414: SSL problem"),
            ("localhost", ["--verify"], {"SSL_CERT_FILE": os.devnull}, "error 414: SSL problem"),
        ]
        for host, arguments, env, expected in cases:
            for security, client in (("tls", "ssl"), ("starttls", "tls")):
                with self.subTest(host=host, verify=bool(arguments), security=security):
                    server = self.serve(security=security)
                    result, err, _ = self.send(server, *arguments, host=host, security=client, env=env)
                    self.assertEqual(result, expected)
                    if expected != "sent":
                        self.assertIn("TLS handshake with %s failed" % host, err)

    def test_starttls_not_offered(self):
        server = self.serve()
        result, _, _ = self.send(server, security="tls")
        self.assertEqual(result, "error 416: The STARTTLS command is not supported by the server")

    def test_address_is_not_sent_as_server_name(self):
        server = self.serve(security="tls")
        self.assertEqual(self.send(server, host="127.0.0.1", security="ssl")[0], "sent")
        self.assertEqual(server.notes("sni.log"), ["-"])


class FaultTest(MailTest):
    def scripted(self, fault):
        return self.serve("--fault", fault)

    def test_wrong_reply_at_each_step(self):
        cases = [
            ("bad-greeting", "none", "error 402: Server not responding", False),
            ("reject-ehlo", "none", "error 301: Server returned error after sending EHLO", False),
            ("reject-auth", "none", "error 303: Server returned error after sending AUTH LOGIN", True),
            ("reject-mail", "none", "error 300: Server returned error after sending MAIL FROM", True),
            ("reject-rcpt", "none", "error 309: Server returned error after sending RCPT TO", True),
            ("reject-data", "none", "error 307: Server returned error after sending DATA", True),
            ("reject-message", "none", "error 310: Error in message body", True),
            ("reject-quit", "none", "sent", True),
            ("close-mid-reply", "none", "error 400: Server has closed the connection", False),
            ("long-line", "none", "error 408: Lack of memory", False),
            ("starttls-fail", "tls", "error 414: SSL problem", False),
        ]
        for fault, security, expected, quits in cases:
            with self.subTest(fault=fault):
                server = self.scripted(fault)
                result, _, elapsed = self.send(server, security=security)
                self.assertEqual(result, expected)
                self.assertLess(elapsed, 10)
                # QUIT only where the conversation can still take it.
                self.assertEqual("QUIT" in server.notes("commands.log"), quits)

    def test_unreachable_server(self):
        cases = [
            ("no-such-host.invalid", "error 105: Unable to determine remote server"),
            ("127.0.0.1", "error 104: Function connect failed"),
        ]
        for host, expected in cases:
            with self.subTest(host=host):
                command = [SEND, "--server", host, "--port", "1", "--from", "a@example.com", "--to", "b@example.com"]
                result = subprocess.run(command, capture_output=True, timeout=60)
                self.assertEqual(result.stdout.decode().strip(), expected)

    def test_silent_servers_end_within_the_time_out(self):
        # Both wait for a reply that never comes: the greeting, and the
        # answer to the end of the message. Run side by side to halve the wait.
        cases = [("silent", "error 402: Server not responding"), ("stall-data", "error 402: Server not responding")]
        runs = []
        for fault, expected in cases:
            server = self.scripted(fault)
            runs.append((fault, expected, time.monotonic(), self.start_send(server)))
        for fault, expected, started, process in runs:
            with self.subTest(fault=fault):
                result, _, _ = self.finish(process)
                self.assertEqual(result, expected)
                self.assertLess(time.monotonic() - started, STALL_LIMIT_S)


if __name__ == "__main__":
    unittest.main(verbosity=2)
