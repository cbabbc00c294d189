#!/usr/bin/env python3
"""Alarm mails through the monitor's outbox, end to end: the built monitor,
the simulator, real files and the real SMTP server of tests/smtp_server.py
on a port where, during an outage, nothing listens. Mails stored while the
mail server is down arrive once it is up, in order and each once, with the
times and texts of their alarms; a monitor killed with a full outbox
delivers it after its restart and moves torn or foreign files aside; a mail
that cannot be delivered in the give-up time lands in "failed"; an outbox
that cannot be written leaves the mail to be sent at once.
"""

import calendar
import email.utils
import os
import shutil
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mail_outbox_peer import (DEADLINE, SERIALS, OutboxTestCase, alarm_time, boards, free_port,  # noqa: E402
                              level_alarm, lines_with, wait_until)


class MailOutbox(OutboxTestCase):
    def test_mails_of_an_outage_arrive_in_order_each_once_when_the_server_comes_back(self):
        port = free_port()
        installation = self.install_mail(level_alarm(), port)
        simulator = self.simulate(installation, boards(5))
        monitor = self.start_monitor(installation)
        self.wait_outbox(installation, 3, monitor)
        self.assertTrue(monitor.logged("Fail to send mail : Function connect failed"))
        simulator.stop()
        self.simulate(installation, boards(-5), "normal")
        self.wait_outbox(installation, 6, monitor)
        # The operator sees the backlog in the alarm listing.
        listing = installation.tool("alarms").stdout
        self.assertIn("\nmail_outbox_length: 6\n", listing)
        self.assertRegex(listing, r"\nmail_outbox_oldest_age_seconds: \d+\n")

        server = self.serve(installation, "--port", str(port))
        messages = self.wait_messages(server, 6, monitor)
        self.assertTrue(wait_until(lambda: not self.outbox(installation), DEADLINE))
        self.assertTrue(monitor.logged("6 mails delivered after the mail server came back"), monitor.log())
        listing = installation.tool("alarms").stdout
        self.assertIn("\nmail_outbox_length: 0\nmail_outbox_oldest_age_seconds: 0\n", listing)
        self.stop_by_client(monitor)
        self.assertEqual(len(server.messages()), 6)

        # Three starts, then three ends, one of each per board, each with the
        # time of its alarm in the text and in its Date.
        alarm_log = installation.alarm_log()
        seen = []
        for message, record in messages:
            self.assertEqual(record["rcpt_tos"], ["ops@example.org"])
            kind = "End of alarm" if message["Subject"].startswith("End of alarm") else "Alarm"
            serial = message["Subject"].split("(SN")[1].rstrip(")")
            seen.append((kind, serial))
            self.assertEqual(message["Subject"], "%s: Studio level at Test Site (SN%s)" %
                             ("End of alarm" if kind != "Alarm" else "ALARM", serial))
            when = alarm_time(alarm_log, kind, serial)
            self.assertIsNotNone(when, alarm_log)
            self.assertIn(("has now ended at %s" if kind != "Alarm" else "started at %s") % when, self.body(message))
            dated = email.utils.parsedate_to_datetime(message["Date"]).timestamp()
            self.assertLess(abs(dated - time.mktime(time.strptime(when, "%Y/%m/%d %H:%M:%S"))), 3)
        self.assertEqual(sorted(seen[:3]), [("Alarm", serial) for serial in SERIALS])
        self.assertEqual(sorted(seen[3:]), [("End of alarm", serial) for serial in SERIALS])

    def test_a_monitor_killed_with_mails_waiting_delivers_them_after_its_restart(self):
        port = free_port()
        installation = self.install_mail(level_alarm(), port)
        self.simulate(installation, boards(5))
        monitor = self.start_monitor(installation)
        self.wait_outbox(installation, 3, monitor)
        monitor.kill()

        # What a crash or a stranger may leave: a torn copy, a file not ours.
        stored = self.outbox(installation)
        with open(stored[0], "rb") as handle:
            content = handle.read()
        with open(installation.join("cfg", "outbox", "0000000000000000.mail"), "wb") as handle:
            handle.write(content[:len(content) // 2])
        with open(installation.join("cfg", "outbox", "notes.txt"), "w") as handle:
            handle.write("not a mail\n")

        server = self.serve(installation, "--port", str(port))
        monitor = self.start_monitor(installation)
        messages = self.wait_messages(server, 3, monitor)
        self.assertTrue(wait_until(lambda: len(self.failed(installation)) == 2, DEADLINE), monitor.log())
        self.assertEqual(self.failed(installation), ["0000000000000000.mail", "notes.txt"])
        self.assertTrue(monitor.logged("is not a whole stored mail", 2), monitor.log())
        self.assertTrue(wait_until(lambda: not self.outbox(installation), DEADLINE))
        self.stop_by_client(monitor)
        subjects = sorted(message["Subject"] for message, _ in server.messages())
        self.assertEqual(subjects, ["ALARM: Studio level at Test Site (SN%s)" % serial for serial in SERIALS])
        self.assertEqual(os.stat(installation.join("cfg", "outbox")).st_mode & 0o777, 0o700)

    def test_a_mail_not_delivered_within_the_give_up_time_goes_to_failed(self):
        port = free_port()
        installation = self.install_mail(level_alarm(), port,
                                          settings="MAIL_RETRY_FIRST=1\nMAIL_RETRY_LONGEST=1\nMAIL_GIVE_UP=3\n")
        self.simulate(installation, boards(5))
        monitor = self.start_monitor(installation)
        self.assertTrue(wait_until(lambda: len(self.failed(installation)) == 3, DEADLINE), monitor.log())
        self.assertEqual(self.outbox(installation), [])
        self.assertTrue(monitor.logged("given up after", 3), monitor.log())
        given_up = lines_with(monitor.log(), "given up after")
        self.assertEqual(len(given_up), 3, monitor.log())
        self.assertIn("(last error: Function connect failed): moved to", given_up[0])
        with open(installation.join("cfg", "outbox", "failed", self.failed(installation)[0]), "rb") as handle:
            head = handle.read().split(b"\n\n")[0].decode()
        self.assertTrue(head.startswith("QVMAIL 1\n"), head)
        self.assertIn("\nerror Function connect failed\n", head)
        self.stop_by_client(monitor)

    def test_an_outbox_that_cannot_be_written_leaves_mails_to_be_sent_at_once(self):
        installation = self.install_mail(level_alarm(), 0)
        server = self.serve(installation)
        installation.write_config(self.mail_config(level_alarm(), server.port))
        # Root writes through any mode: a file where the folder would be is
        # what stops it.
        with open(installation.join("cfg", "outbox"), "w") as handle:
            handle.write("a file where the outbox folder would be\n")
        self.simulate(installation, boards(5))
        monitor = self.start_monitor(installation)
        self.wait_messages(server, 3, monitor)
        self.stop_by_client(monitor)
        log = monitor.log()
        self.assertEqual(len(lines_with(log, "Mail outbox cannot be used (")), 1, log)
        self.assertIn("outbox' exists and is not a folder): alarm mails are sent at once, without retries", log)
        self.assertEqual(len(lines_with(log, "Mail outbox cannot store the mail \"ALARM: Studio level")), 3, log)
        self.assertEqual(len(server.messages()), 3)


if __name__ == "__main__":
    unittest.main(verbosity=2)
