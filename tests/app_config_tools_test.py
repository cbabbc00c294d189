#!/usr/bin/env python3
"""The configuration tools of the program, on real files: --check-config
names every problem of the settings' folders, "variables.xml" and
"config.qxas" with its file and line (exit 1), or says the configuration is
fine (exit 0); --decode-file prints the plain XML of a container.
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from monitor_peer import (DEADLINE, LEVEL_ALARM, PROGRAM, VARIABLES,  # noqa: E402
                          MonitorTestCase, config)


class ConfigTools(MonitorTestCase):
    def run_program(self, installation, *arguments):
        return subprocess.run([PROGRAM, *arguments], cwd=installation.path, env=installation.environment(),
                              capture_output=True, text=True, timeout=DEADLINE)

    def test_check_config_names_each_problem_with_its_file_and_line(self):
        good = config({"1001": LEVEL_ALARM})
        cases = [
            ("clean", good, VARIABLES, None, 0, []),
            ("XML error in config.qxas", good.replace("</config>", "</confi>"), VARIABLES, None, 1,
             ["config.qxas:2: XML error: XML_ERROR_MISMATCHED_ELEMENT"]),
            ("unknown variable", config({"1001": "\n" + LEVEL_ALARM.replace('"Level"', '"Levl"')}), VARIABLES, None, 1,
             ["config.qxas:3: alarm 'Studio level' of SN1001 names the variable 'Levl', which variables.xml does "
              "not define"]),
            ("unknown process and sink", config({"1001": "\n" + LEVEL_ALARM.replace('"Sim"', '"Sym"').replace(
                "Alarm log|", "Alarm log|Mail|")}), VARIABLES, None, 1,
             ["config.qxas:3: alarm 'Studio level' of SN1001 names the event sink 'Mail', which <alarmevent> does "
              "not define",
              "config.qxas:3: alarm 'Studio level' of SN1001 names the process 'Sym', which variables.xml does not "
              "define"]),
            ("no event section", config({}, events="", server=""), VARIABLES, None, 1,
             ["config.qxas:2: no <alarmevent> section: the monitor does not start"]),
            ("broken sink", config({}, events='<alarmevent>\n<log label="Alarm log"/>\n<fax label="F"/>'
                                   '</alarmevent>', server=""), VARIABLES, None, 1,
             ["config.qxas:3: the <log> event sink lacks what it needs (label and file): ignored",
              "config.qxas:4: <fax> is not an event sink (log, mail or sms): ignored"]),
            ("XML error in variables.xml", good, VARIABLES.replace("</variables>", ""), None, 1,
             ["variables.xml:2: XML error: XML_ERROR_PARSING"]),
            ("log folder that is a file", good, VARIABLES, "LOG=%s\n", 1,
             ["the log folder '%s' cannot be written: Not a directory"]),
        ]
        for name, config_text, variables, settings, code, expected in cases:
            with self.subTest(name):
                installation = self.install(config_text, variables)
                if settings:
                    blocker = installation.join("blocker")
                    open(blocker, "w").close()
                    with open(installation.join("quorixvigilux.conf"), "w") as handle:
                        handle.write(settings % blocker)
                    expected = [line % blocker for line in expected]
                result = self.run_program(installation, "--check-config")
                self.assertEqual(result.returncode, code, result.stdout + result.stderr)
                lines = result.stdout.splitlines()
                if code == 0:
                    self.assertEqual(lines, ["configuration OK (%s, %s)" % (installation.join("cfg"),
                                                                         installation.join("data"))])
                    continue
                self.assertEqual(len(lines), len(expected) + 1, result.stdout)
                for line, fragment in zip(lines, expected):
                    self.assertIn(fragment, line)
                    self.assertTrue(line.startswith(installation.path), line)
                self.assertEqual(lines[-1], "%d problem%s found" % (len(expected), "" if len(expected) == 1 else "s"))

    def test_decode_file_prints_the_plain_xml(self):
        text = config({"1001": LEVEL_ALARM})
        installation = self.install(text)
        result = self.run_program(installation, "--decode-file", installation.join("cfg", "config.qxas"))
        self.assertEqual((result.returncode, result.stdout), (0, text))
        missing = installation.join("cfg", "missing.qxas")
        result = self.run_program(installation, "--decode-file", missing)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, "", "Failed to open file '%s'.\n" % missing))


if __name__ == "__main__":
    unittest.main(verbosity=2)
