#!/usr/bin/env python3
"""The operator's view of a running monitor, end to end: the alarm-state
request through the client tool (the table, JSON Lines, paged answers of
many boards), the site check of monitoring systems with its exit codes, the
state query's exit code, and watch naming the alarms that start and end.
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from monitor_peer import DEADLINE, LEVEL_ALARM, PSU_ALARM, SITE, MonitorTestCase, board_line, config  # noqa: E402
from monitor_peer import wait_until  # noqa: E402
from bus_peer import send_message  # noqa: E402


def boards(*specs):
    """A board list; specs are (address, level)."""
    lines = ["list always"]
    for address, level in specs:
        lines += [board_line(address), "var LEVEL %s link" % level, "var PSU OK"]
    return "\n".join(lines) + "\n"


def alarms(installation):
    """The JSON Lines listing as records keyed by (board, alarm); None when the tool fails."""
    result = installation.tool("alarms", "--json")
    if result.returncode != 0:
        return None
    records = [json.loads(line) for line in result.stdout.splitlines()]
    return {(record["board"], record["alarm"]): record for record in records}


class Operator(MonitorTestCase):
    def check(self, installation, code, fragment):
        """Polls the site check until it exits with the code and says the fragment."""
        def matches():
            result = installation.tool("check")
            return result.returncode == code and fragment in result.stdout
        if not wait_until(matches, DEADLINE):
            result = installation.tool("check")
            self.fail("check gave %d %r, expected %d and %r" % (result.returncode, result.stdout, code, fragment))

    def test_what_is_in_alarm_now_as_people_scripts_and_monitoring_systems_see_it(self):
        installation = self.install(config({"1001": LEVEL_ALARM + PSU_ALARM, "1002": PSU_ALARM}))
        result = installation.tool("check")
        self.assertEqual(result.returncode, 3, result.stdout)
        self.assertTrue(result.stdout.startswith("QUORIXVIGILUX UNKNOWN - no monitor is running"), result.stdout)

        normal = boards(("1001/1", -5), ("1002/1", -5))
        simulator = self.simulate(installation, normal, "normal")
        monitor = self.start_monitor(installation)
        watcher = self.watch(installation)
        self.check(installation, 0, "QUORIXVIGILUX OK - no alarm active, device link up (2 boards, 2 connected) | "
                                    "alarms_active=0;;0;0 boards=2;;;0 boards_connected=2;;;0")
        listing = alarms(installation)
        self.assertEqual(set(listing), {("site", SITE), ("SN1001", "Studio level"), ("SN1001", "Studio power"),
                                        ("SN1002", "Studio power")})
        level = listing[("SN1001", "Studio level")]
        self.assertEqual((level["active"], level["value"], level["variable"], level["address"]),
                         (False, "-5", "Level", "1001/1"))
        self.assertEqual(installation.tool("alarms", "--active").stdout.splitlines()[0], "no alarm active")
        self.assertEqual(installation.tool("state").returncode, 0)

        # The device server goes: the link is down, the check critical.
        simulator.stop()
        self.assertTrue(wait_until(lambda: installation.tool("state").returncode == 5, DEADLINE))
        self.assertEqual(installation.tool("state").stdout, "link to the device server: down\n")
        self.check(installation, 2, "QUORIXVIGILUX CRITICAL - device link down; 1 alarm active: %s" % SITE)

        # It comes back with the level high on 1001: one alarm active.
        simulator = self.simulate(installation, boards(("1001/1", 5), ("1002/1", -5)), "high")
        self.check(installation, 2, "QUORIXVIGILUX CRITICAL - 1 alarm active: SN1001 Studio level (")
        table = installation.tool("alarms", "--active").stdout.splitlines()
        self.assertEqual(table[0].split(), ["BOARD", "ALARM", "STATE", "SINCE", "VALUE", "STARTS"])
        self.assertEqual(table[1].split()[:5], ["SN1001", "Studio", "level", "ALARM", alarms(installation)[
            ("SN1001", "Studio level")]["since"].split()[0]])
        self.assertEqual(table[2], "link to the device server: up; 2 boards, 2 connected")
        level = alarms(installation)[("SN1001", "Studio level")]
        self.assertEqual((level["starts"], level["starts_total"], level["value"]), (1, 1, "5"))
        self.assertTrue(wait_until(lambda: any(line.startswith("SN1001  Studio level  started  ")
                                               for line in watcher.lines), DEADLINE), watcher.lines)

        # Board 1002 leaves the device server, and the level is normal again.
        simulator.stop()
        self.simulate(installation, boards(("1001/1", -5)), "without")
        self.check(installation, 1, "QUORIXVIGILUX WARNING - 1 board absent: SN1002 (2 boards, 1 connected)")
        self.assertTrue(wait_until(lambda: any(line.startswith("SN1001  Studio level  ended  ")
                                               for line in watcher.lines), DEADLINE), watcher.lines)
        self.stop_by_client(monitor)

    def test_the_alarm_states_of_many_boards_come_in_pages(self):
        serials = ["%d" % (2000 + board) for board in range(60)]
        alarm = ('<alarm label="Studio level alarm number %02d of this board, with a long label" process="Sim" '
                 'extension="Main" '
                 'variable="Level" events="Alarm log|"/>')
        board_alarms = "".join(alarm % number for number in range(20))
        installation = self.install(config({serial: board_alarms for serial in serials}))
        self.simulate(installation, boards(*[(serial + "/1", 5) for serial in serials]))
        monitor = self.start_monitor(installation)

        def all_in_alarm():
            listing = alarms(installation)
            return listing is not None and len(listing) == 1 + 60 * 20 and all(
                record["active"] for key, record in listing.items() if key[0] != "site")
        self.assertTrue(wait_until(all_in_alarm, DEADLINE * 2), installation.tool("alarms").stdout[-300:])
        # Well over one message: 1200 records of more than 80 bytes.
        self.assertIn("60 boards, 60 connected", installation.tool("alarms").stdout)

        # Clients that ask and never read: their answers go out on a thread
        # of the monitor's own, which gives up on each after its write
        # time-out; the monitor serves the others meanwhile and afterwards.
        stalled = [monitor.connect() for _ in range(2)]
        for peer in stalled:
            send_message(peer, bytes([0x5A, 19]))
        self.assertTrue(monitor.logged("Send Answer to client FAILED", 2), monitor.log()[-2000:])
        for peer in stalled:
            peer.close()
        self.assertEqual(installation.tool("version").returncode, 0)
        listing = installation.tool("alarms", "--json")
        self.assertEqual(len(listing.stdout.splitlines()), 1 + 60 * 20, listing.stderr)
        self.stop_by_client(monitor)


if __name__ == "__main__":
    unittest.main(verbosity=2)
