#!/usr/bin/env python3
"""The monitor's mail end to end: the built monitor with its SMTP account in
config.qxas, the simulator, the client tool, and the real SMTP server of
tests/smtp_server.py. A test mail (command 16) is delivered or answered with
the mail server's error; the server alarm mails the loss of the device
server, naming the site alone although the device server listed boards.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mail_transport_test import MailServer, addresses, server_python  # noqa: E402
from monitor_peer import DEADLINE, SITE, MonitorTestCase, board_line, config, wait_until  # noqa: E402

BOARDS = "list always\n%s\nvar LEVEL -5 link\n%s\nvar LEVEL -5 link\n" % (board_line("1001/1"), board_line("1002/1"))


def account_config(port):
    events = ('<alarmevent private_smtp="true" mail_from="Vigilux &lt;vigilux@example.org&gt;" '
              'smtp_server="127.0.0.1" smtp_port="%d" smtp_login="user" smtp_password="secret">'
              '<log label="Alarm log" file="alarms.log"/><mail label="Ops" to="ops@example.org"/></alarmevent>' % port)
    server = '<server><alarm label="%s" events="Alarm log|Ops|"/></server>' % SITE
    return config({"1001": "", "1002": ""}, server=server, events=events)


class MonitorMail(MonitorTestCase):
    @classmethod
    def setUpClass(cls):
        cls.python = server_python()

    def serve(self, installation, *arguments):
        server = MailServer(self.python, installation.path, *arguments)
        self.addCleanup(server.stop)
        return server

    def send_test_mail(self, installation, to="desk@example.org"):
        path = installation.join("test-mail.xml")
        with open(path, "w") as handle:
            handle.write('<mail label="Desk" to="%s"/>' % to)
        return installation.tool("test-mail", path)

    def test_test_mails_and_the_server_alarm_mail(self):
        installation = self.install(config({}))
        mail = self.serve(installation)
        installation.write_config(account_config(mail.port))
        simulator = self.simulate(installation, BOARDS)
        monitor = self.start_monitor(installation)
        self.assert_link(installation, "up")

        result = self.send_test_mail(installation)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "test mail sent\n", ""))
        message, record = mail.messages()[0]
        self.assertEqual(message["Subject"], "QUORIX VIGILUX TEST MAIL at %s" % SITE)
        self.assertEqual(record["rcpt_tos"], ["desk@example.org"])

        simulator.stop()
        self.assertTrue(wait_until(lambda: len(mail.messages()) == 2, DEADLINE), monitor.log())
        message, record = mail.messages()[1]
        self.assertEqual(message["Subject"], "ALARM: Failed to connect to QUORIX Server at %s" % SITE)
        self.assertEqual(addresses(message["To"]), ["ops@example.org"])

        # A reload takes the new account; its server refuses the sender.
        refusing = self.serve(installation, "--fault", "reject-mail")
        installation.write_config(account_config(refusing.port))
        self.assertEqual(installation.tool("reload").returncode, 0)
        self.assertTrue(monitor.logged("Parse events file", 2))
        result = self.send_test_mail(installation)
        self.assertEqual((result.returncode, result.stderr),
                         (4, "QuorixVigiluxCtl: test mail not sent: Server returned error after sending MAIL FROM\n"))
        self.stop_by_client(monitor)


if __name__ == "__main__":
    unittest.main(verbosity=2)
