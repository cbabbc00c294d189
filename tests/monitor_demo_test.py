#!/usr/bin/env python3
"""What scripts/run-demo shows a new user: the demo configuration of
scripts/demo with the simulator's demo scenario makes every board connect and
alarms start and end in the alarm log, well within a minute.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from monitor_peer import MonitorTestCase, wait_until  # noqa: E402

SOURCE = os.environ.get("QV_SOURCE_DIR", "")


def source_text(*names):
    with open(os.path.join(SOURCE, *names)) as handle:
        return handle.read()


class Demo(MonitorTestCase):
    def test_the_demo_shows_alarms_starting_and_ending(self):
        installation = self.install(source_text("scripts", "demo", "config.xml"),
                                    source_text("scripts", "demo", "variables.xml"))
        self.simulate(installation, source_text("tools", "tandem_sim", "scenarios", "demo.scn"))
        monitor = self.start_monitor(installation)
        for serial in ("1001", "1002", "1003"):
            self.assertTrue(monitor.logged("Load board SN%s configuration" % serial), monitor.log())
        shown = wait_until(lambda: " Alarm: " in installation.alarm_log() and
                           " End of alarm: " in installation.alarm_log(), 60)
        self.assertTrue(shown, installation.alarm_log())
        # Every alarm of the demo finds its sink and its variable.
        self.assertNotIn("which is not defined", monitor.log())
        self.assertNotIn("Alarm var", monitor.log())
        self.stop_by_client(monitor)


if __name__ == "__main__":
    unittest.main(verbosity=2)
