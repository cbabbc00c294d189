#!/usr/bin/env python3
"""The monitor's boards, end to end: the built monitor, the simulator on a
real port, the client tool, real files. A board alarm starts and ends in
its log sink and clients hear of it; its state survives a restart; a reload
makes every board reconnect and reload its alarms; a board that leaves the
device server's list and comes back is reported once each way.
"""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from monitor_peer import (DEADLINE, LEVEL_ALARM, PSU_ALARM, MonitorTestCase, board_line, config,  # noqa: E402
                          lines_with, server_line, wait_until)


def boards(*specs):
    """A board list; specs are (address, level, psu)."""
    lines = ["list always"]
    for address, level, psu in specs:
        lines += [board_line(address), "var LEVEL %s link" % level, "var PSU %s" % psu]
    return "\n".join(lines) + "\n"


def alarm_line(kind, label, serial, variable, value):
    return ' %s: %s at Test Site (SN%s) Variable: "%s" = %s \n' % (kind, label, serial, variable, value)


class Boards(MonitorTestCase):
    def logs(self, installation, line, count=1):
        return wait_until(lambda: len(lines_with(installation.alarm_log(), line)) >= count, DEADLINE)

    def test_a_board_alarm_starts_ends_and_keeps_its_state_across_a_restart(self):
        installation = self.install(config({"1001": LEVEL_ALARM + PSU_ALARM, "1002": ""}))
        simulator = self.simulate(installation, boards(("1001/1", 5, "OK"), ("1002/1", -5, "OK")))
        monitor = self.start_monitor(installation)
        watcher = self.watch(installation)
        start = alarm_line("Alarm", "Studio level", "1001", "Level high", 5)
        self.assertTrue(self.logs(installation, start), monitor.log())
        self.assertTrue(watcher.saw("alarm states changed"))
        monitor.signal(signal.SIGTERM)
        self.assertEqual(monitor.wait(), 0)
        self.assertEqual(installation.alarm_state("SN1001", "Studio level"), "false")

        # The restarted monitor finds the level still high: no new start,
        # however long the board keeps reporting it (15 polls of PSU span
        # more than the minimum time).
        links = simulator.count("< LEVEL!")
        monitor = self.start_monitor(installation)
        self.assertTrue(wait_until(lambda: simulator.count("< LEVEL!") > links, DEADLINE), simulator.transcript())
        polls = simulator.count("< PSU?")
        self.assertTrue(wait_until(lambda: simulator.count("< PSU?") >= polls + 15, DEADLINE))

        # The device server comes back with the level normal: the end.
        simulator.stop()
        self.simulate(installation, boards(("1001/1", -5, "OK"), ("1002/1", -5, "OK")), "normal")
        end = alarm_line("End of alarm", "Studio level", "1001", "Level high", -5)
        self.assertTrue(self.logs(installation, end), monitor.log())
        self.stop_by_client(monitor)
        alarm_log = installation.alarm_log()
        self.assertEqual([len(lines_with(alarm_log, line)) for line in (start, end)], [1, 1], alarm_log)
        self.assertEqual(installation.alarm_state("SN1001", "Studio level"), "true")

    def test_reloads_make_every_board_reconnect_and_load_its_alarms_again(self):
        installation = self.install(config({"1001": LEVEL_ALARM, "1002": ""}))
        simulator = self.simulate(installation, boards(("1001/1", -5, "OK"), ("1002/1", -5, "FAIL")))
        monitor = self.start_monitor(installation)
        watcher = self.watch(installation)

        def logins():
            return [simulator.count("< LOGIN 100%d/1," % board) for board in (1, 2)]

        def logged_in_again(before):
            return wait_until(lambda: all(now > then for now, then in zip(logins(), before)), DEADLINE)

        self.assertTrue(logged_in_again([0, 0]), simulator.transcript())
        self.assertTrue(wait_until(lambda: simulator.count("< LEVEL!") >= 1, DEADLINE))
        # Board 1002 gets an alarm on its failed supply.
        installation.write_config(config({"1001": LEVEL_ALARM, "1002": PSU_ALARM}))
        cases = [
            ("reload", "reload requested\n", None),
            ("reload-alarms", "reload requested\n", None),
            ("notify", "configuration change announced\n", "configuration reloaded after a command-line change"),
        ]
        for command, output, notification in cases:
            with self.subTest(command):
                before = logins()
                result = installation.tool(command)
                self.assertEqual((result.returncode, result.stdout), (0, output))
                self.assertTrue(logged_in_again(before), simulator.transcript())
                if notification:
                    self.assertTrue(watcher.saw(notification))
        power = alarm_line("Alarm", "Studio power", "1002", "Power supply fault", "FAIL")
        self.assertTrue(self.logs(installation, power), monitor.log())
        self.stop_by_client(monitor)
        self.assertEqual(len(lines_with(installation.alarm_log(), power)), 1)

    def test_a_board_that_leaves_the_list_is_reported_once_and_its_return_once(self):
        installation = self.install(config({"1001": "", "1002": ""}))
        both = boards(("1001/1", -5, "OK"), ("1002/1", -5, "OK"))
        first = self.simulate(installation, both, "both")
        monitor = self.start_monitor(installation)
        self.assertTrue(wait_until(lambda: installation.presence() == {"1001": "1", "1002": "1"}, DEADLINE))

        # The device server restarts without board 1002, then with it again.
        first.stop()
        without = self.simulate(installation, boards(("1001/1", -5, "OK")), "without")
        missing = server_line("Board SN1002 not found !")
        self.assertTrue(self.logs(installation, missing), monitor.log())
        self.assertTrue(wait_until(lambda: installation.presence() == {"1001": "1", "1002": "0"}, DEADLINE))
        without.stop()
        self.simulate(installation, both, "again")
        back = server_line("Board SN1002 found back, alarms will work again.")
        self.assertTrue(self.logs(installation, back), monitor.log())
        self.stop_by_client(monitor)
        alarm_log = installation.alarm_log()
        self.assertEqual([len(lines_with(alarm_log, line)) for line in (missing, back)], [1, 1], alarm_log)
        self.assertEqual(installation.presence(), {"1001": "1", "1002": "1"})


if __name__ == "__main__":
    unittest.main(verbosity=2)
