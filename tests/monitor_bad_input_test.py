#!/usr/bin/env python3
"""Bad input to the whole monitor: device servers that misbehave, a
configuration that names what does not exist, clients that send garbage or
commands that only the monitor's own threads may give. Each gets its log
line, and the monitor keeps running (it still answers, and stops with exit
code 0 when asked).
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bus_peer import (LINK_NOTICES, VERSION_REPLY, VERSION_REQUEST, receive_any_records, receive_message,  # noqa: E402
                      send_message)
from monitor_peer import (DEADLINE, EVENTS, LEVEL_ALARM, SITE, MonitorTestCase, board_line, config,  # noqa: E402
                          lines_with, wait_until)

BOARD = board_line("1001/1") + "\nvar LEVEL 5 link\nvar PSU OK\n"
# The server's own login (the board workers name their board first).
SERVER_LOGIN = '"LOGIN _local_user_,*"'


class DeviceServerFaults(MonitorTestCase):
    def test_each_fault_is_logged_and_the_monitor_keeps_running(self):
        cases = [
            ("silent after accepting", "on FORCEREPLY silent\non LOGIN* silent\n" + BOARD,
             "Host (127.0.0.1:{port}) is not able to answer, can not login !", "down"),
            ("no boards", "list always\n", "CAlarm_Server: QUORIX Server lists no boards", "up"),
            ("a board listed twice",
             'on %s reply "Studio : 1001/1 (SIM-BOARD)" reply "Again : 1001/1 (SIM-BOARD)" reply "?"\n%s'
             % (SERVER_LOGIN, BOARD),
             "CAlarm_Server: board SN1001 listed twice, line 'Again : 1001/1 (SIM-BOARD)' ignored", "up"),
            ("dropped during the board list",
             'on %s reply "Studio : 1001/1 (SIM-BOARD)" close\n%s' % (SERVER_LOGIN, BOARD),
             "CAlarm_Server: QUORIX Server closed the connection during the login", "down"),
        ]
        for name, scenario, logged, link in cases:
            with self.subTest(name):
                installation = self.install(config({"1001": ""}))
                simulator = self.simulate(installation, scenario)
                monitor = self.start_monitor(installation)
                self.assertTrue(monitor.logged(logged.format(port=installation.port)), monitor.log())
                self.assert_link(installation, link)
                # A board listed twice still gets one worker only.
                workers = 1 if "listed twice" in logged else 0
                self.assertTrue(wait_until(lambda: simulator.count("< LOGIN 1001/1,") >= workers, DEADLINE))
                self.stop_by_client(monitor)
                self.assertEqual(simulator.count("< LOGIN 1001/1,"), workers)


class ConfigurationFaults(MonitorTestCase):
    def test_sinks_that_do_not_exist_are_named_and_the_others_fire(self):
        events = EVENTS.replace("</alarmevent>", '<log label="Broken"/><pager label="Beeper"/></alarmevent>')
        server = '<server><alarm label="%s" events="Nowhere|Alarm log|"/></server>' % SITE
        alarm = LEVEL_ALARM.replace('events="Alarm log|"', 'events="Pager|Alarm log|Broken|"')
        installation = self.install(config({"1001": alarm}, server=server, events=events))
        self.simulate(installation, BOARD)
        monitor = self.start_monitor(installation)
        self.assertTrue(wait_until(lambda: "Alarm: Studio level" in installation.alarm_log(), DEADLINE),
                        monitor.log())
        path = installation.join("cfg", "config.qxas")
        for line in ["CAlarm_Server Invalid alarm event type 'Broken' in file '%s'" % path,
                     "CAlarm_Server Invalid child element type in file '%s'" % path,
                     "CAlarm_Server: alarm 'Test Site' names the event sink 'Nowhere', which is not defined",
                     "CAlarm_Server: alarm 'Studio level' names the event sink 'Pager', which is not defined",
                     "CAlarm_Server: alarm 'Studio level' names the event sink 'Broken', which is not defined"]:
            self.assertIn(line, monitor.log())
        self.stop_by_client(monitor)


class ClientFaults(MonitorTestCase):
    def test_test_mails_made_of_garbage_are_refused_with_invalid_parameters(self):
        installation = self.install(config({"1001": ""}))
        monitor = self.start_monitor(installation)
        cases = [
            ("unparsable", b"<mail label='Ops' to='ops@example.org'"),
            ("empty", b""),
            ("binary", bytes(range(256)) * 8),
            ("no root element", b"<?xml version='1.0'?><!-- nothing -->"),
            ("no label", b"<mail to='ops@example.org'/>"),
        ]
        for name, content in cases:
            with self.subTest(name):
                path = installation.join(name + ".xml")
                with open(path, "wb") as handle:
                    handle.write(content)
                result = installation.tool("test-mail", path)
                self.assertEqual((result.returncode, result.stderr),
                                 (4, "QuorixVigiluxCtl: test mail not sent: Invalid parameters\n"))
        # Command 16 without any payload, straight on the socket.
        with monitor.connect() as peer:
            send_message(peer, bytes([0x5A, 0x10]))
            self.assertEqual(receive_message(peer), bytes([0x5A, 0x10, 0x00]) + b"Invalid parameters")
        # The log writes a repeated line once, with a count.
        self.assertTrue(monitor.logged("CAlarm_Server: test mail request refused: Invalid parameters"))
        self.stop_by_client(monitor)

    def test_a_busy_client_does_not_flood_the_others_while_the_device_server_is_away(self):
        installation = self.install(config({}))
        monitor = self.start_monitor(installation)

        def version(peer, unasked):
            """Asks for the version; what comes before the reply goes to unasked."""
            send_message(peer, VERSION_REQUEST)
            while True:
                message = b"".join(receive_any_records(peer)[1:])
                if message == VERSION_REPLY:
                    return
                unasked.append(message)

        quiet_heard, busy_heard = [], []
        with monitor.connect() as quiet, monitor.connect() as busy:
            version(quiet, quiet_heard)
            # Every message makes the monitor try its device server again.
            for _ in range(500):
                version(busy, busy_heard)
            # The quiet client was told of the link once at most, and is still served.
            version(quiet, quiet_heard)
        self.assertLessEqual(sum(1 for message in quiet_heard if message in LINK_NOTICES), 1, quiet_heard)
        self.stop_by_client(monitor)

    def test_commands_of_the_monitors_own_threads_are_refused_from_clients(self):
        installation = self.install(config({"1001": ""}))
        simulator = self.simulate(installation, "list always\n" + BOARD)
        monitor = self.start_monitor(installation)
        self.assertTrue(wait_until(lambda: simulator.count("< LOGIN 1001/1,") == 1, DEADLINE))
        cases = [
            ("connection closed", bytes([0x62]), "type 12"),
            ("reconnect every board", bytes([0x6A, 0x0B]), "type 13, command 11,"),
            ("alarm states written", bytes([0x6A, 0x0C]), "type 13, command 12,"),
        ]
        with monitor.connect() as peer:
            for name, message, described in cases:
                with self.subTest(name):
                    send_message(peer, message)
                    self.assertTrue(monitor.logged("CAlarm_Server: message %s from a pipe client refused" % described))
            # The client stays served, and no board was made to reconnect.
            send_message(peer, VERSION_REQUEST)
            self.assertEqual(receive_message(peer), VERSION_REPLY)
        self.stop_by_client(monitor)
        self.assertEqual(simulator.count("< LOGIN 1001/1,"), 1)
        self.assertEqual(len(lines_with(monitor.log(), "Load board SN1001 configuration")), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
