#!/usr/bin/env python3
"""The Windows build end to end under Wine: QuorixVigilux.exe against the
Linux simulator over TCP on 127.0.0.1, QuorixVigiluxCtl.exe talking to it
over its named pipe, real files. Boards connect and an alarm starts and
ends in the alarm log; the state files survive a restart; a second
instance ends at once and --kill ends the first; --encode-file writes the
same bytes as the Linux build.

Run by scripts/ci/50-windows.sh, which builds both and keeps a Wine server
running. Every Wine program runs under a time limit.
"""

import os
import subprocess
import sys
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
import monitor_peer  # noqa: E402
from monitor_peer import (DEADLINE, LEVEL_ALARM, Installation, MonitorTestCase, board_line, config,  # noqa: E402
                          lines_with, wait_until)

WINE = os.environ.get("QV_WINE64", "/usr/lib/wine/wine64")
WIN_PROGRAM = os.path.join(ROOT, "build-win64", "src", "app", "QuorixVigilux.exe")
WIN_CLIENT = os.path.join(ROOT, "build-win64", "tools", "vigilux_ctl", "QuorixVigiluxCtl.exe")
# The Linux build encodes the installation's configuration and serves as
# the device server.
monitor_peer.PROGRAM = os.environ.get("QV_PROGRAM") or os.path.join(ROOT, "build", "src", "app", "QuorixVigilux")
monitor_peer.SIMULATOR = os.environ.get("QV_SIMULATOR") or os.path.join(ROOT, "build", "tools", "tandem_sim",
                                                                         "QuorixTandemSim")
# A Wine program never runs longer than this, whatever happens.
WINE_LIMIT = 240


def wine(program, *arguments):
    return ["timeout", "-k", "5", str(WINE_LIMIT), WINE, program, *arguments]


def boards(level):
    return "list always\n%s\nvar LEVEL %s link\nvar PSU OK\n" % (board_line("1001/1"), level)


def alarm_line(kind, level):
    return ' %s: Studio level at Test Site (SN1001) Variable: "Level high" = %s \n' % (kind, level)


class WinInstallation(Installation):
    """An installation whose machine-wide objects (mutexes, the pipe) carry
    a name of their own, so that runs never meet."""

    def __init__(self, config_text):
        self.namespace = "_e2e" + uuid.uuid4().hex[:12]
        super().__init__(config_text)

    def environment(self):
        return dict(super().environment(), QUORIX_NAMESPACE=self.namespace)

    def tool(self, *arguments, timeout=DEADLINE):
        return subprocess.run(wine(WIN_CLIENT, *arguments), env=self.environment(), capture_output=True,
                              text=True, timeout=timeout + 10)

    def run_program(self, *arguments):
        return subprocess.run(wine(WIN_PROGRAM, *arguments), cwd=self.path, env=self.environment(),
                              capture_output=True, text=True, timeout=DEADLINE + 10)


class WinMonitor(monitor_peer.Monitor):
    """QuorixVigilux.exe in the installation's folder; ready once the client
    tool gets its version over the pipe."""

    def command(self, *arguments):
        return wine(WIN_PROGRAM, *arguments)

    def answers(self):
        return self.process.poll() is not None or self.installation.tool("version").returncode == 0


class UnderWine(MonitorTestCase):
    def install(self, config_text):
        installation = WinInstallation(config_text)
        self.addCleanup(installation.remove)
        return installation

    def start_monitor(self, installation, *arguments):
        monitor = WinMonitor(installation, *arguments)
        self.addCleanup(monitor.kill)
        return monitor

    def logs(self, installation, line):
        return wait_until(lambda: lines_with(installation.alarm_log(), line), DEADLINE)

    def test_encode_file_writes_the_same_bytes_as_the_linux_build(self):
        installation = self.install(config({"1001": LEVEL_ALARM}))
        text = config({"1001": LEVEL_ALARM, "1002": LEVEL_ALARM})
        for name in ("linux.xml", "windows.xml"):
            with open(installation.join(name), "w") as handle:
                handle.write(text)
        linux = subprocess.run([monitor_peer.PROGRAM, "--encode-file", installation.join("linux.xml")],
                               cwd=installation.path, env=installation.environment(), capture_output=True,
                               timeout=DEADLINE)
        windows = installation.run_program("--encode-file", installation.join("windows.xml"))
        self.assertEqual((linux.returncode, windows.returncode), (0, 0), windows.stdout + windows.stderr)
        with open(installation.join("linux.qxas"), "rb") as a, open(installation.join("windows.qxas"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_the_monitor_its_client_and_its_single_instance(self):
        installation = self.install(config({"1001": LEVEL_ALARM}))
        simulator = self.simulate(installation, boards(5))
        monitor = self.start_monitor(installation)
        start = alarm_line("Alarm", 5)
        self.assertTrue(self.logs(installation, start), monitor.log())

        # The client tool over the named pipe.
        version = installation.tool("version")
        self.assertEqual((version.returncode, version.stdout), (0, "1.3.6\n"), version.stderr)
        self.assertEqual(installation.tool("state").stdout, "link to the device server: up\n")
        self.assertEqual(installation.tool("reload").stdout, "reload requested\n")

        # A second instance ends at once; --kill ends the first.
        second = installation.run_program("-c", "-vv", "-k", "5")
        self.assertIn("*** An Other QuorixVigilux instance is running ***", second.stderr)
        killer = installation.run_program("--kill")
        self.assertEqual(killer.stdout, "*** Kill running QuorixVigilux instance ***\n", killer.stderr)
        self.assertEqual(monitor.wait(), 0, monitor.log())
        self.assertEqual(installation.alarm_state("SN1001", "Studio level"), "false")

        # The state survives the restart: the level still high is no new
        # start; back to normal, the alarm ends.
        simulator.stop()
        self.simulate(installation, boards(-5), "normal")
        monitor = self.start_monitor(installation)
        end = alarm_line("End of alarm", -5)
        self.assertTrue(self.logs(installation, end), monitor.log())
        stop = installation.tool("stop")
        self.assertEqual((stop.returncode, stop.stdout), (0, "monitor stopping\n"), stop.stderr)
        self.assertEqual(monitor.wait(), 0, monitor.log())
        alarm_log = installation.alarm_log()
        self.assertEqual([len(lines_with(alarm_log, line)) for line in (start, end)], [1, 1], alarm_log)
        self.assertEqual(installation.alarm_state("SN1001", "Studio level"), "true")


if __name__ == "__main__":
    unittest.main(verbosity=2)
