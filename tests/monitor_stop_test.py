#!/usr/bin/env python3
"""Every way of stopping the monitor ends in the same clean shut-down: its
clients are told (notification 14), the state that changed last is on disk,
the log says "Vigilux Server stopped...", and the exit code is 0.

The stop comes right after the server alarm has started, while the change
is still only in memory (the loop writes its state file on its next pass,
a second later), so the shut-down must write it.
"""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from monitor_peer import DEADLINE, PROGRAM, MonitorTestCase, config, server_line, wait_until  # noqa: E402

FAILED_TO_CONNECT = server_line("Failed to connect to QUORIX Server")


class Stops(MonitorTestCase):
    def kill_request(self, monitor):
        result = subprocess.run([PROGRAM, "--kill"], cwd=monitor.installation.path,
                                env=monitor.installation.environment(), capture_output=True, text=True,
                                timeout=DEADLINE)
        self.assertEqual((result.returncode, result.stdout), (0, "*** Kill running QuorixVigilux instance ***\n"))

    def test_signals_autokill_kill_and_command_15_all_stop_cleanly(self):
        cases = [
            ("SIGTERM", (), lambda monitor: monitor.signal(signal.SIGTERM)),
            ("SIGINT", (), lambda monitor: monitor.signal(signal.SIGINT)),
            ("SIGHUP", (), lambda monitor: monitor.signal(signal.SIGHUP)),
            ("--kill", (), self.kill_request),
            ("command 15", (), lambda monitor: monitor.installation.tool("stop")),
            # The watchdog stops the run by itself.
            ("-k 3", ("-k", "3"), lambda monitor: None),
        ]
        for name, arguments, stop in cases:
            with self.subTest(name):
                installation = self.install(config({}))
                monitor = self.start_monitor(installation, *arguments)
                watcher = self.watch(installation)
                self.assertTrue(wait_until(lambda: FAILED_TO_CONNECT in installation.alarm_log(), DEADLINE),
                                monitor.log())
                stop(monitor)
                self.assertEqual(monitor.wait(), 0, monitor.log())
                self.assertTrue(watcher.saw("monitor stopping"))
                self.assertIn("Vigilux Server stopped...", monitor.log())
                self.assertEqual(installation.alarm_state("SERVER", "Test Site"), "false")
                # Nobody listens any more.
                self.assertEqual(installation.tool("version").returncode, 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
