#!/usr/bin/env python3
"""What a person meets when the monitor cannot start, or starts with less
than they meant: one line on standard error naming the file and the cause
(with or without -c), and the exit code a script can trust: -1 (255) for a
server that could not start, every time; 0 with a note for a second
instance; a plain "config.xml" or a configuration without alarms said at
level 0; a log file that cannot be opened said at start.
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from monitor_peer import DEADLINE, PROGRAM, MonitorTestCase, config  # noqa: E402

NOT_STARTED = "QuorixVigilux: the server could not be started: "


class StartUpFailures(MonitorTestCase):
    def run_monitor(self, installation, *arguments):
        return subprocess.run([PROGRAM, *arguments], cwd=installation.path, env=installation.environment(),
                              capture_output=True, text=True, timeout=DEADLINE)

    def test_a_server_that_cannot_load_its_files_ends_with_minus_one_and_says_why(self):
        def no_variables(installation):
            os.remove(installation.join("data", "variables.xml"))

        def broken_variables(installation):
            with open(installation.join("data", "variables.xml"), "w") as handle:
                handle.write('<?xml version="1.0"?>\n<variables>\n<process name="Sim">\n</variables>\n')

        def not_enciphered(installation):
            with open(installation.join("cfg", "config.qxas"), "w") as handle:
                handle.write("<config/>")

        def no_events(installation):
            installation.write_config('<?xml version="1.0"?>\n<config/>\n')

        cases = [
            ("variables.xml missing", no_variables,
             "cannot read the variables file '{data}/variables.xml': No such file or directory"),
            ("variables.xml broken", broken_variables,
             "the variables file '{data}/variables.xml' is not a valid XML document: "
             "mismatched element (XMLElement name=process) at line 3"),
            ("config.qxas not enciphered", not_enciphered,
             "the configuration '{cfg}/config.qxas' is not an enciphered configuration (.qxas)"),
            ("config.qxas without its event sinks", no_events,
             "the configuration '{cfg}/config.qxas' has no 'alarmevent' element (its event sinks)"),
        ]
        for name, damage, reason in cases:
            with self.subTest(name):
                installation = self.install(config({}))
                damage(installation)
                reason = reason.format(data=installation.join("data"), cfg=installation.join("cfg"))
                # The same outcome every time, with or without the console.
                for arguments in [(), (), ("-c",)]:
                    result = self.run_monitor(installation, *arguments)
                    self.assertEqual(result.returncode, 255, result.stderr)
                    self.assertEqual(result.stdout, "")
                    if arguments:
                        # The log's own line, with its time.
                        self.assertIn("): the server could not be started: %s\n" % reason, result.stderr)
                    else:
                        self.assertEqual(result.stderr, NOT_STARTED + reason + "\n")

    def test_a_configuration_that_watches_nothing_is_said_at_level_0(self):
        installation = self.install(config({}))
        os.remove(installation.join("cfg", "config.qxas"))
        plain = installation.join("cfg", "config.xml")
        with open(plain, "w") as handle:
            handle.write(config({"1001": ""}))
        monitor = self.start_monitor(installation, "-k", "60")
        warning = ("the plain configuration '%s' is not read: encipher it into config.qxas with "
                   "'QuorixVigilux --encode-file %s'" % (plain, plain))
        self.assertTrue(monitor.logged(warning), monitor.log())
        self.assertTrue(monitor.logged("no alarms are configured: nothing is watched"), monitor.log())
        self.stop_by_client(monitor)

    def test_notes_on_standard_error_for_a_second_instance_and_a_log_file_that_cannot_be_opened(self):
        installation = self.install(config({}))
        monitor = self.start_monitor(installation)
        second = self.run_monitor(installation)
        self.assertEqual((second.returncode, second.stdout), (0, ""))
        self.assertEqual(second.stderr, "QuorixVigilux: another instance is running (runtime directory '%s'): "
                                        "this one ends\n" % installation.join("run"))
        self.stop_by_client(monitor)

        missing = installation.join("nowhere", "a.log")
        result = self.run_monitor(installation, "-k", "1", "-l", missing)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "QuorixVigilux: cannot open the log file '%s': No such file or directory; "
                                        "the run goes on without a log file\n" % missing)


if __name__ == "__main__":
    unittest.main(verbosity=2)
