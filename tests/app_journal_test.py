#!/usr/bin/env python3
"""Log lines under systemd: when standard error is the journal's stream
(JOURNAL_STREAM names it), every time-stamped line reaches it led by the
priority of its level, without -c, so that journalctl -p err shows the
failures; anywhere else standard error gets the lines as they are.
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from monitor_peer import DEADLINE, PROGRAM  # noqa: E402

FAILURE = "CAlarm_Server Failed to open variable file"


class Journal(unittest.TestCase):
    def run_server(self, journal_stream, *arguments, variables=False):
        """A server run that fails at once (no variables.xml), or with a
        catalogue runs as long as its arguments say; its standard error."""
        with tempfile.TemporaryDirectory(prefix="qv-journal-") as folder:
            os.makedirs(os.path.join(folder, "run"))
            if variables:
                os.makedirs(os.path.join(folder, "data"))
                with open(os.path.join(folder, "data", "variables.xml"), "w") as handle:
                    handle.write("<variables/>\n")
            with open(os.path.join(folder, "stderr"), "w+") as stderr:
                environment = dict(os.environ, QUORIX_APPDATA=folder, QUORIX_RUNTIME_DIR=os.path.join(folder, "run"))
                environment.pop("JOURNAL_STREAM", None)
                if journal_stream:
                    status = os.fstat(stderr.fileno())
                    environment["JOURNAL_STREAM"] = "%d:%d" % (status.st_dev, status.st_ino)
                subprocess.run([PROGRAM, "-v", *arguments], cwd=folder, env=environment, stdout=subprocess.DEVNULL,
                               stderr=stderr, timeout=DEADLINE)
                stderr.seek(0)
                return stderr.read()

    def test_lines_carry_the_priority_of_their_level_when_standard_error_is_the_journal(self):
        lines = self.run_server(True).splitlines()
        self.assertTrue(lines)
        for line in lines:
            self.assertRegex(line, r"^<[3567]>")
        failures = [line for line in lines if FAILURE in line]
        self.assertEqual(len(failures), 1, lines)
        self.assertTrue(failures[0].startswith("<3>"), failures[0])
        self.assertTrue(any(line.startswith("<5>") and "STARTING NEW LOG" in line for line in lines), lines)
        # A failed start ends before any line of level 3 to 5; a run that
        # starts writes them.
        lines = self.run_server(True, "-k", "1", variables=True).splitlines()
        self.assertTrue(any(line.startswith("<6>") and "AutoKill requested" in line for line in lines), lines)

    def test_a_console_keeps_its_plain_lines(self):
        text = self.run_server(False, "-c")
        self.assertIn(FAILURE, text)
        self.assertIsNone(re.search(r"^<\d>", text, re.MULTILINE), text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
