#!/usr/bin/env python3
"""QuorixVigiluxCtl (QV_CLIENT) as an operator uses it: against the bus
server, against no monitor at all, and against a monitor played here with
the socket module, which checks the bytes the tool sends.
"""

import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bus_peer import CLIENT, Monitor, endpoint, length_record, receive_records, send_message  # noqa: E402

DONE, USAGE, NO_MONITOR, NO_ANSWER, REFUSED, LINK_DOWN = 0, 1, 2, 3, 4, 5
VERSION_PAYLOAD = bytes([0x06, 0x00, 0x03, 0x01])
GOOD_MAIL = '<mail name="Mail" to="ops@example.org" server="127.0.0.1"/>\n'


def run_tool(runtime, *arguments, timeout=30):
    environment = dict(os.environ, QUORIX_RUNTIME_DIR=runtime)
    return subprocess.run([CLIENT, *arguments], env=environment, capture_output=True, text=True, timeout=timeout)


class BusServerCase(unittest.TestCase):
    stand_in = False

    def start(self, *arguments):
        self.monitor = Monitor(*arguments, stand_in=self.stand_in)
        self.addCleanup(self.monitor.stop)

    def tool(self, *arguments):
        return run_tool(self.monitor.runtime, *arguments)

    def mail_file(self, name, content):
        files = tempfile.mkdtemp(prefix="qv-ctl-")
        self.addCleanup(shutil.rmtree, files)
        path = os.path.join(files, name)
        if content is not None:
            with open(path, "w") as handle:
                handle.write(content)
        return path


class AgainstTheMonitor(BusServerCase):
    """The monitor itself, without a device server."""

    def test_queries(self):
        self.start()
        cases = [
            (["version"], "1.3.6\n", DONE),
            (["state"], "link to the device server: down\n", LINK_DOWN),
            (["reload"], "reload requested\n", DONE),
            (["reload-alarms"], "reload requested\n", DONE),
            (["notify"], "configuration change announced\n", DONE),
        ]
        for arguments, output, code in cases:
            with self.subTest(arguments):
                result = self.tool(*arguments)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (code, output, ""))

    def test_test_mail_refused(self):
        self.start()
        missing = self.mail_file("missing.xml", None)
        cases = [
            # The monitor reads no mail element without a label.
            (self.mail_file("mail.xml", GOOD_MAIL), REFUSED, "",
             "QuorixVigiluxCtl: test mail not sent: Invalid parameters\n"),
            (self.mail_file("broken.xml", "<mail"), REFUSED, "",
             "QuorixVigiluxCtl: test mail not sent: Invalid parameters\n"),
            (missing, USAGE, "", "QuorixVigiluxCtl: cannot read %s\n" % missing),
        ]
        for path, code, output, error in cases:
            with self.subTest(path=os.path.basename(path)):
                result = self.tool("test-mail", path)
                self.assertEqual((result.returncode, result.stdout, result.stderr), (code, output, error))

    def test_stop_ends_the_monitor_and_its_watchers(self):
        self.start()
        environment = dict(os.environ, QUORIX_RUNTIME_DIR=self.monitor.runtime)
        watcher = subprocess.Popen([CLIENT, "watch"], env=environment, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(watcher.kill)
        ready, _, _ = select.select([watcher.stdout], [], [], 20)
        self.assertTrue(ready)
        watcher.stdout.readline()
        result = self.tool("stop")
        self.assertEqual((result.returncode, result.stdout), (DONE, "monitor stopping\n"))
        output, _ = watcher.communicate(timeout=20)
        self.assertEqual(watcher.returncode, DONE)
        self.assertTrue(output.endswith("  monitor stopping\n"), output)
        self.assertEqual(self.monitor.process.wait(20), 0)
        # Nobody listens now.
        self.assertEqual(self.tool("version").returncode, NO_MONITOR)


class AgainstTheStandIn(BusServerCase):
    """The stand-in plays what the monitor does only with a device server or
    a mail server, or posts only from its own threads: a link that is up, a
    test mail that goes out, notifications on demand."""

    stand_in = True

    def test_link_up_and_down(self):
        for arguments, state, code in (((), "up", DONE), (("--link-down",), "down", LINK_DOWN)):
            with self.subTest(state):
                self.start(*arguments)
                result = self.tool("state")
                self.assertEqual((result.returncode, result.stdout), (code, "link to the device server: %s\n" % state))

    def test_test_mail(self):
        self.start()
        result = self.tool("test-mail", self.mail_file("mail.xml", GOOD_MAIL))
        self.assertEqual((result.returncode, result.stdout, result.stderr), (DONE, "test mail sent\n", ""))

    def test_watch_prints_notifications_as_they_come(self):
        self.start()
        environment = dict(os.environ, QUORIX_RUNTIME_DIR=self.monitor.runtime)
        watcher = subprocess.Popen([CLIENT, "watch", "--count", "4"], env=environment, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(watcher.kill)
        ready, _, _ = select.select([watcher.stdout], [], [], 20)
        self.assertTrue(ready)
        self.assertEqual(watcher.stdout.readline(), "watching QuorixVigilux 1.3.6\n")

        poster = self.monitor.connect()
        self.addCleanup(poster.close)
        send_message(poster, bytes([0x6A, 0x0D]))   # configuration written
        send_message(poster, bytes([0x6A, 0x0C]))   # alarm states written
        send_message(poster, bytes([0x6A, 0x0B]))   # device link lost and found again
        output, errors = watcher.communicate(timeout=20)
        self.assertEqual((watcher.returncode, errors), (DONE, ""))
        lines = [re.sub(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d  ", "", line) for line in output.splitlines()]
        self.assertEqual(lines, ["configuration changed", "alarm states changed",
                                 "link to the device server down", "link to the device server up"])

class WithoutMonitor(unittest.TestCase):
    def setUp(self):
        self.runtime = tempfile.mkdtemp(prefix="qv-ctl-")
        self.addCleanup(shutil.rmtree, self.runtime)

    def test_every_command_says_no_monitor_runs(self):
        for arguments in (["version"], ["state"], ["reload"], ["stop"], ["watch"], ["notify"]):
            with self.subTest(arguments):
                result = run_tool(self.runtime, *arguments)
                self.assertEqual(result.returncode, NO_MONITOR)
                self.assertEqual(result.stdout, "")
                self.assertIn("QuorixVigiluxCtl: no monitor is running (cannot connect to %s: "
                              % endpoint(self.runtime), result.stderr)

    def test_command_line(self):
        result = run_tool(self.runtime, "--help")
        self.assertEqual(result.returncode, DONE)
        self.assertIn("Usage: ", result.stdout)
        self.assertIn("Exit codes:", result.stdout)
        for arguments in ([], ["dance"], ["version", "extra"], ["test-mail"], ["--timeout"], ["--timeout", "x", "version"],
                          ["--count", "3", "version"], ["--frobnicate", "version"]):
            with self.subTest(arguments):
                result = run_tool(self.runtime, *arguments)
                self.assertEqual((result.returncode, result.stdout), (USAGE, ""))
                self.assertNotEqual(result.stderr, "")


class Raw(bytes):
    """A record sent as it is, not framed."""


class AgainstAPlayedMonitor(unittest.TestCase):
    """One connection at a time: what arrived, and what is answered."""

    def setUp(self):
        self.runtime = tempfile.mkdtemp(prefix="qv-ctl-")
        self.addCleanup(shutil.rmtree, self.runtime)
        os.makedirs(os.path.dirname(endpoint(self.runtime)))
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.listener.bind(endpoint(self.runtime))
        self.listener.listen(4)
        self.listener.settimeout(20)
        self.addCleanup(self.listener.close)

    def exchange(self, arguments, answer):
        """Runs the tool; answer(records of its first message) gives the
        messages to send back framed, or Raw records (None: stay silent).
        Returns (records, result)."""
        seen = []

        def serve():
            peer, _ = self.listener.accept()
            with peer:
                peer.settimeout(20)
                seen.extend(receive_records(peer))
                for item in answer(seen) or []:
                    if isinstance(item, Raw):
                        peer.send(item)
                    else:
                        send_message(peer, item)
                peer.settimeout(3)
                try:
                    while peer.recv(65536):
                        pass
                except OSError:
                    pass

        server = threading.Thread(target=serve)
        server.start()
        result = run_tool(self.runtime, *arguments)
        server.join(30)
        return seen, result

    def test_bytes_sent_for_each_command(self):
        cases = [
            (["notify"], bytes([0x72, 0x0B])),
            (["reload"], bytes([0x5A, 0x0B])),
            (["reload-alarms"], bytes([0x5A, 0x0C])),
        ]
        for arguments, message in cases:
            with self.subTest(arguments):
                seen, result = self.exchange(arguments, lambda records: None)
                self.assertEqual(seen, [length_record(2), message])
                self.assertEqual(result.returncode, DONE)

    def test_version_query_and_its_reply(self):
        seen, result = self.exchange(["version"], lambda records: [
            bytes([0x5A, 0x0D]),                                  # a notification first
            bytes([0x5A, 0x12]) + VERSION_PAYLOAD])
        self.assertEqual(seen, [length_record(2), bytes([0x5A, 0x12])])
        self.assertEqual((result.returncode, result.stdout), (DONE, "1.3.6\n"))

    def test_test_mail_payload_is_the_file(self):
        files = tempfile.mkdtemp(prefix="qv-ctl-")
        self.addCleanup(shutil.rmtree, files)
        path = os.path.join(files, "mail.xml")
        text = '<mail name="M" to="a@example.org">' + "x" * 3000 + "</mail>"
        with open(path, "w") as handle:
            handle.write(text)
        seen, result = self.exchange(["test-mail", path], lambda records: [
            bytes([0x5A, 0x10, 0x00]) + b"535 authentication failed"])
        total = 2 + len(text)
        self.assertEqual([len(record) for record in seen], [4] + [1024] * (total // 1024) + [total % 1024])
        self.assertEqual(b"".join(seen[1:]), bytes([0x5A, 0x10]) + text.encode())
        self.assertEqual(result.returncode, REFUSED)
        self.assertEqual(result.stderr, "QuorixVigiluxCtl: test mail not sent: 535 authentication failed\n")

    def test_answers_that_are_no_reply(self):
        cases = [
            ("unsupported", lambda records: [bytes([0x0E, 0x01, 0x00]) + records[1]], ["version"], REFUSED,
             "QuorixVigiluxCtl: the monitor does not support this command\n"),
            ("silence", lambda records: None, ["--timeout", "300", "state"], NO_ANSWER,
             "QuorixVigiluxCtl: the monitor did not answer within 300 ms\n"),
            ("short reply", lambda records: [bytes([0x5A, 0x12, 0x06])], ["version"], NO_ANSWER,
             "QuorixVigiluxCtl: the monitor sent a reply this tool does not understand\n"),
            ("absurd length", lambda records: [Raw(length_record(0xFFFFFFFF))], ["version"], NO_ANSWER,
             "QuorixVigiluxCtl: the monitor sent a reply this tool does not understand\n"),
        ]
        for name, answer, arguments, code, error in cases:
            with self.subTest(name):
                _, result = self.exchange(arguments, answer)
                self.assertEqual((result.returncode, result.stderr), (code, error))


if __name__ == "__main__":
    if not CLIENT:
        sys.exit("QV_CLIENT is not set: run the bus tests through ctest")
    unittest.main(verbosity=2)
