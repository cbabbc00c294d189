#!/usr/bin/env python3
"""The monitor's own link to the device server, end to end: the built
monitor, the simulator on a real port, the client tool, real files. The
server alarm (enabled, 1 s minimum times) reports a device server that is
missing or lost, once, in its log sink; clients hear of the link with
notification 17; a device server that is still loading is waited for.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from monitor_peer import (DEADLINE, LEVEL_ALARM, MonitorTestCase, board_line, config, lines_with,  # noqa: E402
                          server_line, wait_until)

TWO_BOARDS = "\n".join(["list always",
                        board_line("1001/1"), "var LEVEL -5 link", "var PSU OK",
                        board_line("1002/1"), "var LEVEL -5 link", "var PSU OK", ""])

FAILED_TO_CONNECT = server_line("Failed to connect to QUORIX Server")
LOGGED_IN = server_line("Successfully Logged in to QUORIX Server")


class ServerLink(MonitorTestCase):
    def test_a_missing_device_server_raises_the_server_alarm_and_its_arrival_ends_it(self):
        installation = self.install(config({"1001": LEVEL_ALARM, "1002": ""}))
        monitor = self.start_monitor(installation)
        watcher = self.watch(installation)
        self.assertTrue(wait_until(lambda: FAILED_TO_CONNECT in installation.alarm_log(), DEADLINE), monitor.log())
        self.assert_link(installation, "down")

        self.simulate(installation, TWO_BOARDS)
        self.assertTrue(watcher.saw("link to the device server up"))
        self.assertTrue(wait_until(lambda: LOGGED_IN in installation.alarm_log(), DEADLINE), monitor.log())
        self.assert_link(installation, "up")
        self.assertEqual(installation.tool("version").stdout, "1.3.6\n")
        self.stop_by_client(monitor)

        # One start and one end, the site named alone although the device
        # server listed its boards.
        alarm_log = installation.alarm_log()
        self.assertEqual([len(lines_with(alarm_log, line)) for line in (FAILED_TO_CONNECT, LOGGED_IN)], [1, 1])
        self.assertEqual(len(alarm_log.splitlines()), 2, alarm_log)
        self.assertEqual(installation.alarm_state("SERVER", "Test Site"), "true")
        self.assertEqual(installation.presence(), {"1001": "1", "1002": "1"})

    def test_a_lost_device_server_is_noticed_with_a_board_list_and_with_a_single_board(self):
        cases = [
            # Without boards only the server's own link can notice.
            ("board list without boards", "list always\n", True),
            ("one board, no list", "list never\n%s\nvar LEVEL -5 link\n" % board_line("2001/1"), False),
        ]
        for name, scenario, server_notices in cases:
            with self.subTest(name):
                installation = self.install(config({"2001": ""}))
                simulator = self.simulate(installation, scenario)
                monitor = self.start_monitor(installation)
                self.assert_link(installation, "up")
                # The link is reported up once connected; the device server
                # must go only after the login (the empty list, or the board's
                # worker at work), or the monitor sees a login cut short
                # instead of a lost link.
                after_login = "QUORIX Server lists no boards" if server_notices else "Load board SN2001 configuration"
                self.assertTrue(wait_until(lambda: after_login in monitor.log(), DEADLINE), monitor.log())
                watcher = self.watch(installation)

                simulator.stop()
                self.assertTrue(watcher.saw("link to the device server down"))
                self.assertTrue(wait_until(lambda: FAILED_TO_CONNECT in installation.alarm_log(), DEADLINE),
                                monitor.log())
                if server_notices:
                    # The program's log is written by its logger thread, after
                    # the alarm log line of the same moment.
                    self.assertTrue(wait_until(lambda: "CAlarm_Server: connection to QUORIX Server lost" in monitor.log(),
                                               DEADLINE), monitor.log())

                self.simulate(installation, scenario, "back")
                self.assertTrue(watcher.saw("link to the device server up"))
                self.assertTrue(wait_until(lambda: LOGGED_IN in installation.alarm_log(), DEADLINE), monitor.log())
                self.stop_by_client(monitor)
                alarm_log = installation.alarm_log()
                self.assertEqual([len(lines_with(alarm_log, line)) for line in (FAILED_TO_CONNECT, LOGGED_IN)],
                                 [1, 1], alarm_log)

    def test_a_device_server_that_never_lets_the_monitor_log_in_raises_the_server_alarm(self):
        # It accepts every connection, so only the failed logins tell.
        installation = self.install(config({"1001": ""}))
        self.simulate(installation, "on LOGIN* silent\n" + board_line("1001/1") + "\nvar LEVEL 5 link\n")
        monitor = self.start_monitor(installation)
        failed_login = server_line("Failed to login to QUORIX Server")
        self.assertTrue(wait_until(lambda: failed_login in installation.alarm_log(), DEADLINE), monitor.log())
        self.stop_by_client(monitor)
        alarm_log = installation.alarm_log()
        self.assertEqual(len(alarm_log.splitlines()), 1, alarm_log)
        self.assertEqual(len(lines_with(alarm_log, failed_login)), 1, alarm_log)
        self.assertEqual(installation.alarm_state("SERVER", "Test Site"), "false")

    def test_a_loading_device_server_is_waited_for_without_alarm_and_without_workers(self):
        installation = self.install(config({"1001": LEVEL_ALARM, "1002": ""}))
        simulator = self.simulate(installation, "loading 600\n" + TWO_BOARDS)
        monitor = self.start_monitor(installation)
        # Three passes in state 1 span more than the server alarm's minimum time.
        self.assertTrue(monitor.logged("QUORIX Server is busy (*LOGIN : target is loading), waiting", 3))
        self.assert_link(installation, "down")
        self.stop_by_client(monitor)
        self.assertEqual(installation.alarm_log(), "")
        self.assertEqual(installation.alarm_state("SERVER", "Test Site"), "true")
        self.assertEqual(simulator.count("< LOGIN 100"), 0)
        self.assertFalse(os.path.exists(installation.join("cfg", "SN1001")))

    def test_clients_are_answered_while_the_device_server_drags_out_a_login(self):
        # The board list comes a line at a time, each just before the monitor
        # would take the silence for its end, for far longer than a client
        # waits for an answer.
        drag = " ".join(['reply "+Still listing"', "wait 300"] * 200)
        installation = self.install(config({"1001": ""}))
        simulator = self.simulate(installation, "on LOGIN* %s\n%s\n" % (drag, board_line("1001/1")))
        monitor = self.start_monitor(installation)
        self.assertTrue(wait_until(lambda: simulator.count("< LOGIN") > 0, DEADLINE), monitor.log())
        for _ in range(3):
            self.assertEqual(installation.tool("version").stdout, "1.3.6\n")
            self.assert_link(installation, "down")
        # The stop ends the login that is still being listed.
        self.stop_by_client(monitor)


if __name__ == "__main__":
    unittest.main(verbosity=2)
