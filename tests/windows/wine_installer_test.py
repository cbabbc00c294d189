#!/usr/bin/env python3
"""The Windows installer under Wine: a silent install puts the programs
under Program Files and the service runs and answers the client tool over
its named pipe; an install over it keeps the configuration, the alarm
states and the stored options; a silent uninstall removes the service and
the files and keeps the configuration.

Works in the Wine prefix's own folders (Program Files, the common
application data folder), so nothing else may run in the prefix meanwhile.
Run by scripts/ci/50-windows.sh after the Windows build made the installer.
"""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import monitor_peer  # noqa: E402
from monitor_peer import DEADLINE, wait_until  # noqa: E402
from wine_e2e_test import wine  # noqa: E402  (also names the Linux program in monitor_peer)
from wine_service_test import restart_wine, run_wine, service_state, stored_parameters  # noqa: E402

SETUP = os.path.join(ROOT, "build-win64", "QuorixVigilux-1.3.6-setup.exe")
DRIVE_C = os.path.join(os.environ.get("WINEPREFIX", os.path.join(ROOT, "build-win64", "wine")), "drive_c")
INSTALLED = os.path.join(DRIVE_C, "Program Files", "Quorix", "Vigilux")
WINDOWS_INSTALLED = r"C:\Program Files\Quorix\Vigilux"
QUORIX = os.path.join(DRIVE_C, "ProgramData", "quorix")
DATA = os.path.join(QUORIX, "Vigilux")
EXAMPLES = os.path.join(ROOT, "docs", "examples")


def read(path):
    with open(path, "rb") as handle:
        return handle.read()


class InstallerUnderWine(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(SETUP):
            self.skipTest("no installer was built (makensis missing)")
        if service_state() is not None or os.path.exists(INSTALLED):
            self.skipTest("QuorixVigilux is installed in this Wine prefix already")
        restart_wine()
        self.addCleanup(self.clean_up)
        # The site's catalogue and configuration, before the installer runs.
        for folder in ("data", "cfg"):
            os.makedirs(os.path.join(DATA, folder), exist_ok=True)
        shutil.copy(os.path.join(EXAMPLES, "variables.xml"), os.path.join(DATA, "data"))
        plain = os.path.join(DATA, "cfg", "config.xml")
        shutil.copy(os.path.join(EXAMPLES, "config.xml"), plain)
        subprocess.run([monitor_peer.PROGRAM, "--encode-file", plain], check=True, capture_output=True, timeout=DEADLINE)
        os.remove(plain)

    def clean_up(self):
        if service_state() is not None:
            run_wine(os.path.join(INSTALLED, "QuorixVigilux.exe"), "--uninstall-service")
        shutil.rmtree(os.path.dirname(INSTALLED), ignore_errors=True)
        shutil.rmtree(QUORIX, ignore_errors=True)

    def setup(self):
        result = subprocess.run(wine(SETUP, "/S"), capture_output=True, text=True, timeout=DEADLINE + 10)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr + self.service_log())
        self.assertTrue(wait_until(lambda: service_state() == 4, DEADLINE), service_state())

    def service_log(self):
        try:
            with open(os.path.join(DATA, "log", "quorixvigilux.log"), errors="replace") as handle:
                return handle.read()
        except FileNotFoundError:
            return "(no log file)"

    def tool(self, *arguments):
        return run_wine(WINDOWS_INSTALLED + r"\QuorixVigiluxCtl.exe", *arguments)

    def test_install_install_again_and_uninstall(self):
        self.setup()
        for name in ("QuorixVigilux.exe", "QuorixVigiluxCtl.exe", "qxResources.dll", "README.md", "uninstall.exe",
                     os.path.join("docs", "service.md")):
            self.assertTrue(os.path.exists(os.path.join(INSTALLED, name)), name)
        self.assertTrue(wait_until(lambda: self.tool("version").stdout == "1.3.6\n", DEADLINE), self.service_log())
        # The service keeps its states in the data folder.
        self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(DATA, "log", "quorixvigilux.log")), DEADLINE))

        # Options of the site's own, then the installer once more.
        changed = run_wine(os.path.join(INSTALLED, "QuorixVigilux.exe"), "-vv", "--set-parameters-service")
        self.assertEqual(changed.returncode, 1, changed.stdout + changed.stderr)
        configuration = read(os.path.join(DATA, "cfg", "config.qxas"))
        settings = read(os.path.join(QUORIX, "quorixvigilux.conf"))
        self.assertTrue(wait_until(lambda: os.listdir(os.path.join(DATA, "cfg")) != ["config.qxas"], DEADLINE))
        states = sorted(os.listdir(os.path.join(DATA, "cfg")))
        self.setup()
        self.assertEqual(stored_parameters(), "-vv ")
        self.assertEqual(read(os.path.join(DATA, "cfg", "config.qxas")), configuration)
        self.assertEqual(read(os.path.join(QUORIX, "quorixvigilux.conf")), settings)
        self.assertEqual(sorted(os.listdir(os.path.join(DATA, "cfg"))), states)
        self.assertTrue(wait_until(lambda: self.tool("version").stdout == "1.3.6\n", DEADLINE), self.service_log())

        # The uninstaller works from a copy of itself: wait for its effect.
        result = subprocess.run(wine(os.path.join(INSTALLED, "uninstall.exe"), "/S"), capture_output=True,
                                timeout=DEADLINE + 10)
        self.assertEqual(result.returncode, 0)
        self.assertTrue(wait_until(lambda: not os.path.exists(INSTALLED), DEADLINE), "the program folder stays")
        self.assertIsNone(service_state())
        self.assertEqual(read(os.path.join(DATA, "cfg", "config.qxas")), configuration)
        self.assertTrue(os.path.exists(os.path.join(QUORIX, "quorixvigilux.conf")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
