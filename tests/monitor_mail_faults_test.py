#!/usr/bin/env python3
"""Alarm mails through the monitor's outbox against mail servers that
misbehave (tests/smtp_server.py): one that refuses a recipient for good, one
that takes 20 s to accept a message, one that drops the connection in the
middle of a message, one that never answers. The outbox keeps going, each
outcome is logged, and neither a board nor a stop waits for the mail server.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mail_outbox_peer import (DEADLINE, OutboxTestCase, boards, level_alarm, lines_with, psu_alarm,  # noqa: E402
                              wait_until)

REFUSED = "bad@example.org"
SINKS = ('<mail label="Bad" to="%s"/><mail label="Mixed" to="%s|desk@example.org|"/>' % (REFUSED, REFUSED))


class MailFaults(OutboxTestCase):
    def start(self, alarms, server_arguments, sinks="", scenario=None):
        installation = self.install_mail(alarms, 0, sinks)
        server = self.serve(installation, *server_arguments)
        installation.write_config(self.mail_config(alarms, server.port, sinks))
        self.simulate(installation, scenario or boards(5, ("1001",)))
        return installation, server, self.start_monitor(installation)

    def test_a_recipient_refused_for_good_holds_up_no_other_mail(self):
        installation, server, monitor = self.start(level_alarm("Alarm log|Bad|Mixed|Ops|"), ["--refuse", REFUSED],
                                                   SINKS)
        messages = self.wait_messages(server, 2, monitor)
        self.assertTrue(wait_until(lambda: len(self.failed(installation)) == 1, DEADLINE), monitor.log())
        self.assertTrue(wait_until(lambda: not self.outbox(installation), DEADLINE), monitor.log())
        self.stop_by_client(monitor)
        self.assertEqual([record["rcpt_tos"] for _, record in messages], [["desk@example.org"], ["ops@example.org"]])
        log = monitor.log()
        self.assertEqual(len(lines_with(log, "Fail to send mail : Server returned error after sending RCPT TO")), 1)
        self.assertEqual(len(lines_with(log, "to %s refused by the mail server (reply 550): moved to" % REFUSED)), 1,
                         log)
        self.assertEqual(len(lines_with(log, "not delivered to %s: the mail server refused that recipient" %
                                        REFUSED)), 1, log)

    def test_a_slow_mail_server_holds_up_no_board(self):
        # The power supply fails while the level alarm's mail waits at the
        # server: its alarm is logged at once, long before that mail is taken.
        scenario = boards(5, ("1001",), "at 6 set 1001/1 PSU FAIL\n")
        installation, server, monitor = self.start(level_alarm() + psu_alarm(),
                                                   ["--fault", "slow-accept", "--fault-count", "1", "--delay", "20"],
                                                   scenario=scenario)
        power = "Alarm: Studio power at Test Site (SN1001)"
        self.assertTrue(wait_until(lambda: lines_with(installation.alarm_log(), power), DEADLINE), monitor.log())
        self.assertEqual(server.messages(), [])
        messages = self.wait_messages(server, 2, monitor)
        self.stop_by_client(monitor)
        self.assertEqual(sorted(message["Subject"] for message, _ in messages),
                         ["ALARM: Studio level at Test Site (SN1001)", "ALARM: Studio power at Test Site (SN1001)"])
        self.assertNotIn("Fail to send mail", monitor.log())

    def test_a_connection_dropped_in_the_middle_of_a_message_is_tried_again(self):
        installation, server, monitor = self.start(level_alarm(), ["--fault", "drop-data", "--fault-count", "1"])
        messages = self.wait_messages(server, 1, monitor)
        self.assertTrue(monitor.logged("1 mails delivered after the mail server came back"), monitor.log())
        self.stop_by_client(monitor)
        self.assertEqual(len(server.messages()), 1)
        self.assertEqual(messages[0][0]["Subject"], "ALARM: Studio level at Test Site (SN1001)")
        self.assertEqual(len(lines_with(monitor.log(), "Fail to send mail : ")), 1, monitor.log())
        self.assertEqual(self.failed(installation), [])

    def test_a_stop_does_not_wait_for_a_silent_mail_server(self):
        installation, server, monitor = self.start(level_alarm(), ["--fault", "silent"])
        self.wait_outbox(installation, 1, monitor)
        result = installation.tool("stop")
        self.assertEqual((result.returncode, result.stdout), (0, "monitor stopping\n"), result.stderr)
        # Well before the 30 s the client would wait for the greeting.
        self.assertEqual(monitor.process.wait(15), 0, monitor.log())
        self.assertEqual(len(self.outbox(installation)), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
