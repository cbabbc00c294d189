#!/usr/bin/env python3
"""The monitor's own service on systemd. The service commands run against a
unit folder of the test's own ($QUORIX_SYSTEMD_DIR) and a stand-in
systemctl ($QUORIX_SYSTEMCTL) that records its calls and keeps the
service's state; every unit the program writes passes systemd-analyze
verify. The service run itself is started as systemd starts it: with an
invocation id and a notification socket that the test reads (Type=notify).
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from monitor_peer import DEADLINE, PROGRAM, MonitorTestCase, Watcher, config, wait_until  # noqa: E402

STAND_IN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "support", "stand_in_systemctl.py")
UNIT = "QuorixVigilux.service"
DONE = "Quorix Vigilux Service Operation Successful\n"
FAILED = "*** FAILED Quorix Vigilux Service Operation Failed: "


class ServiceCase(MonitorTestCase):
    def setUp(self):
        self.installation = self.install(config({}))
        self.units = self.installation.join("units")
        os.makedirs(self.units)

    def environment(self, **extra):
        return dict(self.installation.environment(), QUORIX_SYSTEMD_DIR=self.units, QUORIX_SYSTEMCTL=STAND_IN,
                    **extra)

    def command(self, *arguments):
        return subprocess.run([PROGRAM, *arguments], cwd=self.installation.path, env=self.environment(),
                              capture_output=True, text=True, timeout=DEADLINE)

    def calls(self):
        """The systemctl calls since the last look."""
        path = os.path.join(self.units, "systemctl.log")
        if not os.path.exists(path):
            return []
        with open(path) as handle:
            lines = handle.read().splitlines()
        os.remove(path)
        return lines

    def unit_file(self, name):
        path = os.path.join(self.units, name)
        if not os.path.exists(path):
            return None
        with open(path) as handle:
            return handle.read()

    def verify_unit(self):
        if not shutil.which("systemd-analyze"):
            self.skipTest("systemd-analyze is not installed")
        # The man page is checked by the package's test, once it is installed.
        result = subprocess.run(["systemd-analyze", "verify", "--man=no", os.path.join(self.units, UNIT)],
                                capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual((result.returncode, result.stderr), (0, ""))


class ServiceCommands(ServiceCase):
    def assert_done(self, result, calls):
        self.assertEqual((result.returncode, result.stdout), (1, DONE), result.stderr)
        self.assertEqual(self.calls(), calls)

    def assert_failed(self, result, reason):
        self.assertEqual((result.returncode, result.stdout), (255, ""))
        self.assertIn(FAILED + reason + "\n", result.stderr)
        self.calls()

    def test_install_control_and_remove(self):
        start = ["reset-failed %s" % UNIT, "start %s" % UNIT]
        # A first install without options stores none, and starts the service.
        self.assert_done(self.command("--install-service"),
                         ["daemon-reload", "enable --quiet %s" % UNIT] + start)
        unit = self.unit_file(UNIT)
        self.assertIn('ExecStart="%s" --service\n' % os.path.realpath(PROGRAM), unit)
        for line in ["Type=notify", "Restart=on-failure", "RestartSec=100ms", "StartLimitIntervalSec=86400s",
                     "StartLimitBurst=3", "SuccessExitStatus=1", "ExecReload=/bin/kill -HUP $MAINPID",
                     'Environment="QUORIX_APPDATA=%s"' % self.installation.join("appdata")]:
            self.assertIn(line + "\n", unit)
        self.assertIsNone(self.unit_file("QuorixVigilux.parameters"))
        self.verify_unit()

        # Installed twice: written anew (restarted, as it ran), the stored
        # options kept.
        with open(os.path.join(self.units, "QuorixVigilux.parameters"), "w") as handle:
            handle.write("-v ")
        result = self.command("-vv", "-l", "/x/a.log", "--install-service")
        self.assert_done(result, ["is-active --quiet %s" % UNIT, "stop %s" % UNIT, "daemon-reload"] + start)
        self.assertIn('Install Service "Quorix Vigilux" Failed : Already installed!', result.stderr)
        self.assertIn("'QuorixVigilux' successfully updated", result.stderr)
        self.assertEqual(self.unit_file("QuorixVigilux.parameters"), "-v ")

        # New options for a running service: stopped, stored, started.
        self.assert_done(self.command("-vv", "-l", "/x/a.log", "-c", "-k", "5", "--set-parameters-service"),
                         ["is-active --quiet %s" % UNIT, "stop %s" % UNIT] + start)
        self.assertEqual(self.unit_file("QuorixVigilux.parameters"), "-vv -l /x/a.log ")

        self.assert_done(self.command("--restart-service"), ["is-active --quiet %s" % UNIT, "stop %s" % UNIT] + start)
        self.assert_done(self.command("--stop-service"), ["is-active --quiet %s" % UNIT, "stop %s" % UNIT])
        # Stopping a stopped service succeeds at once.
        self.assert_done(self.command("--stop-service"), ["is-active --quiet %s" % UNIT])
        # Options without any for a stopped service: removed, and it stays stopped.
        self.assert_done(self.command("--set-parameters-service"), ["is-active --quiet %s" % UNIT])
        self.assertIsNone(self.unit_file("QuorixVigilux.parameters"))

        # A service that cannot start fails the start, with systemctl's word.
        open(os.path.join(self.units, "start.fails"), "w").close()
        self.assert_failed(self.command("--start-service"),
                           "%s start %s ended with exit code 1 (journalctl -u QuorixVigilux tells why)"
                           % (STAND_IN, UNIT))
        os.remove(os.path.join(self.units, "start.fails"))
        self.assert_done(self.command("--start-service"), start)

        self.assert_done(self.command("-vv", "--set-parameters-service"),
                         ["is-active --quiet %s" % UNIT, "stop %s" % UNIT] + start)
        self.assert_done(self.command("--uninstall-service"),
                         ["is-active --quiet %s" % UNIT, "stop %s" % UNIT, "disable --quiet %s" % UNIT,
                          "daemon-reload"])
        self.assertEqual(sorted(os.listdir(self.units)), ["systemctl.state"])

    def test_operations_on_a_service_that_is_not_installed_fail(self):
        cases = [
            ("--uninstall-service", 'Uninstall Service "Quorix Vigilux" Failed : service not installed!'),
            ("--stop-service", 'Stop Service "Quorix Vigilux" Failed : service not installed!'),
            ("--start-service", "service not installed"),
            ("--set-parameters-service", 'Install Service "Quorix Vigilux" Failed : not installed!'),
        ]
        for option, reason in cases:
            with self.subTest(option):
                self.assert_failed(self.command(option), reason)
        # Nothing was written.
        self.assertEqual(sorted(os.listdir(self.units)), ["systemctl.state"])

    def test_service_outside_the_service_manager_fails(self):
        environment = self.environment()
        environment.pop("INVOCATION_ID", None)
        result = subprocess.run([PROGRAM, "--service"], cwd=self.installation.path, env=environment,
                                capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual(result.returncode, 255)
        self.assertIn("CWinService::StartAs failed: Transport endpoint is not connected (Err 0000006B)",
                      result.stderr)


class ServiceRun(ServiceCase):
    """QuorixVigilux --service as systemd starts it."""

    def start_service(self, parameters):
        # The service's folders: its settings file in the machine-wide folder
        # names the installation as RUN.
        quorix = self.installation.join("appdata", "quorix")
        os.makedirs(quorix, exist_ok=True)
        with open(os.path.join(quorix, "quorixvigilux.conf"), "w") as handle:
            handle.write("RUN=%s\n" % self.installation.path)
        with open(os.path.join(self.units, "QuorixVigilux.parameters"), "w") as handle:
            handle.write(parameters)
        self.notifications = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(self.notifications.close)
        notify_path = self.installation.join("notify")
        self.notifications.bind(notify_path)
        self.notifications.settimeout(DEADLINE)
        environment = self.environment(INVOCATION_ID="0123456789abcdef", NOTIFY_SOCKET=notify_path)
        self.service = subprocess.Popen([PROGRAM, "--service"], cwd="/", env=environment, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.addCleanup(self.end_service)

    def end_service(self):
        if self.service.poll() is None:
            self.service.kill()
        self.service.communicate(timeout=DEADLINE)

    def notification(self):
        return self.notifications.recv(4096).decode()

    def test_the_service_runs_with_its_stored_options_reloads_on_hang_up_and_stops(self):
        log = self.installation.join("service", "a.log")
        os.makedirs(os.path.dirname(log))
        self.start_service("-vv  -l\t%s" % log)
        self.assertIn("READY=1", self.notification())
        # Verbosity 6 and the stored log file (written by the logger's own
        # thread, a moment later).
        def logged():
            with open(log) as handle:
                return "Running Vigilux Server ..." in handle.read()
        self.assertTrue(wait_until(logged, DEADLINE))
        watcher = Watcher(self.installation)
        self.addCleanup(watcher.close)
        self.service.send_signal(signal.SIGHUP)
        self.assertTrue(watcher.saw("configuration reloaded after a command-line change"), watcher.lines)
        self.assertIsNone(self.service.poll())
        self.service.send_signal(signal.SIGTERM)
        self.assertIn("STOPPING=1", self.notification())
        out, _ = self.service.communicate(timeout=DEADLINE)
        self.assertEqual((self.service.returncode, out), (1, DONE))
        self.assertTrue(watcher.saw("monitor stopping"))

    def test_a_service_that_cannot_start_fails_without_being_ready(self):
        os.remove(self.installation.join("data", "variables.xml"))
        self.start_service("")
        out, err = self.service.communicate(timeout=DEADLINE)
        self.assertEqual(self.service.returncode, 255)
        self.assertIn("QuorixVigilux: the server could not be started: cannot read the variables file", err)
        self.notifications.setblocking(False)
        with self.assertRaises(BlockingIOError):
            self.notifications.recv(4096)


if __name__ == "__main__":
    unittest.main(verbosity=2)
