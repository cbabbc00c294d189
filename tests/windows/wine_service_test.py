#!/usr/bin/env python3
"""QuorixVigilux.exe as a Windows service under Wine's own service control
manager: installed, it runs (state 4) and the monitor inside it connects to
the Linux simulator and writes its alarm log and answers the client tool;
its options are the registry value "Parameters"; a second install keeps
them; --set-parameters-service restarts it with new options in effect;
stopped it is in state 1, and a second stop succeeds; uninstalled, its key
is gone and a second uninstall fails; --service from a console fails.

A service process gets its environment from the machine's environment in
the registry, which Wine's service manager reads once when it starts: the
test puts the installation's folders, its device server port and its
object names there and restarts the Wine server, and takes them away
again. So nothing else may run in the Wine prefix meanwhile, and one
service name exists per prefix: this file runs its cases one after the
other. Run by scripts/ci/50-windows.sh.
"""

import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
from monitor_peer import DEADLINE, LEVEL_ALARM, MonitorTestCase, config, lines_with, wait_until  # noqa: E402
from wine_e2e_test import WIN_PROGRAM, WinInstallation, alarm_line, boards, wine  # noqa: E402

SERVICE = "QuorixVigilux"
SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\QuorixVigilux"
MACHINE_ENVIRONMENT = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
CARRIED = ("QUORIX_APPDATA", "QUORIX_RUNTIME_DIR", "QUORIX_TANDEM_PORT", "QUORIX_NAMESPACE")
DONE = "Quorix Vigilux Service Operation Successful"
# A service command's exit codes: 1 done, -1 failed.
EXIT_DONE, EXIT_FAILED = 1, 255


def run_wine(*arguments):
    return subprocess.run(wine(*arguments), capture_output=True, text=True, timeout=DEADLINE + 10)


def restart_wine():
    """A new Wine server, and with it a service manager that reads the
    machine's environment anew."""
    # The server and Wine's own background programs keep any output they
    # are given open: they get none.
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=DEADLINE + 60)
    subprocess.run(["timeout", "60", "wineserver", "-k"], **quiet)
    subprocess.run(["timeout", "60", "wineserver", "-w"], **quiet)
    subprocess.run(["timeout", "60", "wineserver", "-p"], **quiet)
    subprocess.run(wine("cmd", "/c", "exit"), **quiet)


def service_state():
    """The service's current state (4 running, 1 stopped), None when it is
    not installed."""
    result = run_wine("sc", "query", SERVICE)
    match = re.search(r"STATE\s*:\s*(\d+)", result.stdout)
    return int(match.group(1)) if match else None


def stored_parameters():
    """The "Parameters" value as reg shows it, None when absent."""
    result = run_wine("reg", "query", SERVICE_KEY, "/v", "Parameters")
    match = re.search(r"Parameters\s+REG_SZ\s+(.*?)\r?$", result.stdout, re.MULTILINE)
    return match.group(1) if match else None


def key_exists():
    return run_wine("reg", "query", SERVICE_KEY).returncode == 0


class ServiceUnderWine(MonitorTestCase):
    def setUp(self):
        if service_state() is not None:
            self.skipTest("a QuorixVigilux service is installed in this Wine prefix already")
        self.installation = WinInstallation(config({"1001": LEVEL_ALARM}))
        self.addCleanup(self.installation.remove)
        # The service works in the program's folder; its settings send it to
        # the installation.
        quorix = self.installation.join("appdata", "quorix")
        os.makedirs(quorix, exist_ok=True)
        with open(os.path.join(quorix, "quorixvigilux.conf"), "w") as handle:
            handle.write("RUN=%s\n" % self.installation.path)
        environment = self.installation.environment()
        # Last: a service manager without the test's environment.
        self.addCleanup(restart_wine)
        for name in CARRIED:
            self.addCleanup(run_wine, "reg", "delete", MACHINE_ENVIRONMENT, "/v", name, "/f")
            result = run_wine("reg", "add", MACHINE_ENVIRONMENT, "/v", name, "/t", "REG_SZ", "/d",
                              environment[name], "/f")
            self.assertEqual(result.returncode, 0, result.stderr)
        restart_wine()
        self.addCleanup(self.remove_service)

    def remove_service(self):
        if service_state() is not None:
            self.command("--uninstall-service")

    def command(self, *arguments):
        return self.installation.run_program(*arguments)

    def service_log(self):
        try:
            with open(self.installation.join("log", "quorixvigilux.log"), errors="replace") as handle:
                return handle.read()
        except FileNotFoundError:
            return "(no log file)"

    def assert_done(self, result):
        said = result.stdout + result.stderr
        self.assertEqual(result.returncode, EXIT_DONE, said + "\nthe service's log:\n" + self.service_log())
        self.assertIn(DONE, result.stdout)

    def test_install_run_change_stop_and_remove(self):
        installation = self.installation
        self.simulate(installation, boards(5))
        self.assert_done(self.command("-v", "--install-service"))
        self.assertTrue(wait_until(lambda: service_state() == 4, DEADLINE), service_state())
        self.assertEqual(stored_parameters(), "-v ")
        # The monitor inside the service watches the boards and answers.
        self.assertTrue(wait_until(lambda: lines_with(installation.alarm_log(), alarm_line("Alarm", 5)), DEADLINE),
                        installation.alarm_log())
        self.assertEqual(installation.tool("state").stdout, "link to the device server: up\n")

        # Installed again: success, the stored options kept, still running.
        again = self.command("-vvv", "--install-service")
        self.assert_done(again)
        self.assertEqual(stored_parameters(), "-v ")
        self.assertEqual(service_state(), 4)

        # New options restart it; their verbosity and log file take effect.
        log = installation.join("service", "a.log")
        os.makedirs(os.path.dirname(log))
        self.assert_done(self.command("-vv", "-l", log, "--set-parameters-service"))
        self.assertEqual(stored_parameters(), "-vv -l %s " % log)
        self.assertTrue(wait_until(lambda: service_state() == 4, DEADLINE))

        def logged():
            try:
                with open(log, errors="replace") as handle:
                    return "Running Vigilux Server ..." in handle.read()
            except FileNotFoundError:
                return False
        self.assertTrue(wait_until(logged, DEADLINE))

        # Stopped, and stopped again.
        self.assert_done(self.command("--stop-service"))
        self.assertEqual(service_state(), 1)
        self.assert_done(self.command("--stop-service"))

        # Removed with its options; removing it again fails.
        self.assert_done(self.command("--uninstall-service"))
        self.assertIsNone(service_state())
        self.assertFalse(key_exists())
        twice = self.command("-v", "--uninstall-service")
        self.assertEqual(twice.returncode, EXIT_FAILED, twice.stdout + twice.stderr)
        self.assertIn('Uninstall Service "Quorix Vigilux" Failed : service not installed!', twice.stdout + twice.stderr)

    def test_service_run_from_a_console_fails(self):
        result = self.command("--service")
        self.assertEqual(result.returncode, EXIT_FAILED, result.stdout + result.stderr)
        self.assertIn("CWinService::StartAs failed", result.stdout + result.stderr)


if __name__ == "__main__":
    if not os.path.exists(WIN_PROGRAM):
        raise SystemExit("build the Windows program first (scripts/build-windows): " + WIN_PROGRAM)
    unittest.main(verbosity=2)
