#!/usr/bin/env python3
"""The runtime directory as an ordinary user meets it: the monitor runs as
"nobody" (the tests run as root in CI, where every other test is the
service's case). A directory of its own is made private (0700, its owner);
one that belongs to another user (root), is open to others or is a link is
refused with one line and exit code -1, and so is one that cannot be made.
Needs root to change user; as an ordinary user the other tests already run
unprivileged, and this one is skipped.
"""

import os
import pwd
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from monitor_peer import DEADLINE, PROGRAM, MonitorTestCase, config  # noqa: E402

USER = "nobody"


def unprivileged_user():
    """The user's (uid, gid), or the reason the test cannot run as them."""
    if os.geteuid() != 0:
        return None, "runs as an ordinary user already (changing user needs root)"
    try:
        entry = pwd.getpwnam(USER)
    except KeyError:
        return None, "this system has no user '%s'" % USER
    return (entry.pw_uid, entry.pw_gid), None


class UnprivilegedRuntimeDirectory(MonitorTestCase):
    def setUp(self):
        ids, reason = unprivileged_user()
        if ids is None:
            self.skipTest(reason)
        self.uid, self.gid = ids
        self.installation = self.install(config({}))
        # The installation is the user's own, as an operator's would be.
        os.chmod(self.installation.path, 0o755)
        for folder, names, files in os.walk(self.installation.path):
            for name in [folder] + [os.path.join(folder, each) for each in names + files]:
                os.chown(name, self.uid, self.gid)
        probe = self.run_as_user(["--version"], {})
        if probe.returncode != 0:
            self.skipTest("%s cannot run %s: %s" % (USER, PROGRAM, probe.stderr.strip()))

    def run_as_user(self, arguments, runtime):
        """The monitor as the user; runtime: the runtime variables to set."""
        environment = self.installation.environment()
        for name in ("QUORIX_RUNTIME_DIR", "XDG_RUNTIME_DIR"):
            environment.pop(name, None)
        environment.update(runtime)
        return subprocess.run([PROGRAM, *arguments], cwd=self.installation.path, env=environment,
                              capture_output=True, text=True, timeout=DEADLINE, user=self.uid, group=self.gid,
                              extra_groups=[])

    def own_folder(self, *names):
        path = self.installation.join(*names)
        os.makedirs(path)
        os.chown(path, self.uid, self.gid)
        return path

    def test_a_runtime_directory_of_its_own_is_made_private(self):
        xdg = self.own_folder("xdg")
        os.chmod(xdg, 0o700)
        run = self.run_as_user(["-c", "-v", "-k", "1"], {"XDG_RUNTIME_DIR": xdg})
        self.assertEqual(run.returncode, 0, run.stderr)
        info = os.lstat(os.path.join(xdg, "quorix"))
        self.assertTrue(stat.S_ISDIR(info.st_mode))
        self.assertEqual(info.st_uid, self.uid)
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o700)

    def test_a_directory_the_user_cannot_trust_is_refused(self):
        def roots(path):
            os.makedirs(path, mode=0o700)

        def open_to_all(path):
            self.own_folder(os.path.basename(path))
            os.chmod(path, 0o777)

        def a_link(path):
            target = self.own_folder("elsewhere")
            os.symlink(target, path)

        cases = [
            ("root's", roots, "belongs to uid 0, not to this user (uid %d)" % self.uid),
            ("open to all", open_to_all, "is writable by group or others"),
            ("a link", a_link, "is a symbolic link"),
        ]
        for what, prepare, expected in cases:
            with self.subTest(what):
                path = self.installation.join("run-" + what.replace(" ", "-").replace("'", ""))
                prepare(path)
                run = self.run_as_user(["-c", "-k", "5"], {"QUORIX_RUNTIME_DIR": path})
                self.assertEqual(run.returncode, 255, run.stderr)
                self.assertIn("QuorixVigilux: runtime directory %s %s" % (path, expected), run.stderr)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
        # Nothing was made inside what the link points at.
        self.assertEqual(os.listdir(self.installation.join("elsewhere")), [])

    def test_the_temporary_folder_is_the_last_choice(self):
        # A shared temporary folder as /tmp is (root's, sticky, open to all);
        # TMPDIR names it so that parallel runs never meet in /tmp itself.
        shared = self.installation.join("tmp")
        os.makedirs(shared)
        os.chmod(shared, 0o1777)
        own = os.path.join(shared, "quorix-%d" % self.uid)
        run = self.run_as_user(["-c", "-v", "-k", "1"], {"TMPDIR": shared})
        self.assertEqual(run.returncode, 0, run.stderr)
        info = os.lstat(own)
        self.assertTrue(stat.S_ISDIR(info.st_mode))
        self.assertEqual((info.st_uid, stat.S_IMODE(info.st_mode)), (self.uid, 0o700))

        # Another user got there first: with a directory, or a link to one
        # of the user's own folders.
        target = self.own_folder("elsewhere")
        cases = [
            ("another user's directory", lambda: os.makedirs(own, mode=0o700),
             "belongs to uid 0, not to this user (uid %d)" % self.uid),
            ("a link", lambda: os.symlink(target, own), "is a symbolic link"),
        ]
        for what, plant, expected in cases:
            with self.subTest(what):
                subprocess.run(["rm", "-rf", own], check=True)
                plant()
                run = self.run_as_user(["-c", "-k", "5"], {"TMPDIR": shared})
                self.assertEqual(run.returncode, 255, run.stderr)
                self.assertIn("QuorixVigilux: runtime directory %s %s" % (own, expected), run.stderr)
        self.assertEqual(os.listdir(target), [])

    def test_a_runtime_directory_that_cannot_be_made_is_refused(self):
        # XDG_RUNTIME_DIR names a folder of root's where the user may not write.
        xdg = self.installation.join("roots-xdg")
        os.makedirs(xdg, mode=0o755)
        run = self.run_as_user(["-c", "-k", "5"], {"XDG_RUNTIME_DIR": xdg})
        self.assertEqual(run.returncode, 255, run.stderr)
        self.assertIn("QuorixVigilux: runtime directory %s/quorix cannot be created: Permission denied" % xdg,
                      run.stderr)
        self.assertFalse(os.path.exists(os.path.join(xdg, "quorix")))


if __name__ == "__main__":
    unittest.main()
