#!/usr/bin/env python3
"""The examples of the operators' documentation (docs/examples) are what
the program reads: the catalogue and the configuration load without a
complaint and the monitor runs with them, the private SMTP file is
accepted, the test-mail file holds a mail element a test mail can use."""

import os
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from monitor_peer import DEADLINE, PROGRAM, MonitorTestCase, free_port, lines_with, wait_until  # noqa: E402

EXAMPLES = os.path.join(os.environ.get("QV_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..")),
                        "docs", "examples")


def example(name):
    with open(os.path.join(EXAMPLES, name)) as handle:
        return handle.read()


class DocumentationExamples(MonitorTestCase):
    def test_the_monitor_runs_with_the_example_catalogue_and_configuration(self):
        installation = self.install(example("config.xml"), example("variables.xml"))
        # Mail goes to a port on this machine where nobody listens.
        smtp = installation.join("smtp.txt")
        with open(smtp, "w") as handle:
            handle.write("mail_from=alarms@example.org\nsmtp_server=127.0.0.1\nsmtp_port=%d\n"
                         "smtp_login=a\nsmtp_password=b\n" % free_port())
        self.assertEqual(self.run_program(installation, "--set-private-smtp", smtp).returncode, 0)
        # The example's board, its power supply failing from the start.
        self.simulate(installation, "board 1001/1 type=TDM-8 process=FM-5\n"
                                    "var IN_1_LEV -20;-20 link\nvar TEMP 25 link\nvar PSU FAIL link\n"
                                    "var CLOCK INTERNAL link\nvar PRESET 1 link\n")
        monitor = self.start_monitor(installation, "-vv")
        self.assertTrue(monitor.logged("Load board SN1001 configuration"), monitor.log())
        self.assertTrue(wait_until(lambda: "Alarm: Studio A power supply" in installation.alarm_log(), DEADLINE),
                        monitor.log())
        self.stop_by_client(monitor)
        log = monitor.log()
        for complaint in ["Bad value", "Bad operator", "Invalid", "not defined", "not found",
                          "no alarms are configured", "Failed to"]:
            self.assertEqual(lines_with(log, complaint), [], complaint)

    def run_program(self, installation, *arguments):
        return subprocess.run([PROGRAM, *arguments], cwd=installation.path, env=installation.environment(),
                              capture_output=True, text=True, timeout=DEADLINE)

    def test_the_private_smtp_file_is_accepted(self):
        installation = self.install(example("config.xml"), example("variables.xml"))
        result = self.run_program(installation, "--set-private-smtp", os.path.join(EXAMPLES, "private-smtp.txt"))
        self.assertEqual((result.returncode, result.stdout), (0, "Private SMTP successfully configured.\n"),
                         result.stderr)

    def test_the_test_mail_file_is_a_mail_element(self):
        mail = ElementTree.fromstring(example("test-mail.xml"))
        self.assertEqual(mail.tag, "mail")
        self.assertTrue(mail.get("label"))
        self.assertTrue(mail.get("to"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
