"""The whole monitor for end-to-end tests: an installation in a temporary
folder (variables catalogue, "config.qxas" written by the program's own
encoder, application data, runtime folder), the device-server simulator on a
real TCP port, the monitor as a process, and the client tool.

Programs come from QV_PROGRAM, QV_SIMULATOR and QV_CLIENT (ctest sets them).
"""

import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import unittest
import xml.etree.ElementTree as ElementTree

from bus_peer import answers_version, connect, wait_until

PROGRAM = os.environ.get("QV_PROGRAM", "")
SIMULATOR = os.environ.get("QV_SIMULATOR", "")
CLIENT = os.environ.get("QV_CLIENT", "")
QXAS_WRITE = os.environ.get("QV_QXAS_WRITE", "")

# The monitor's loop looks at the device server once a second; every wait
# below is a deadline, generous for sanitizer builds, never a sleep.
DEADLINE = 30

SITE = "Test Site"

VARIABLES = """<?xml version="1.0"?>
<variables>
    <process name="Sim" type="SIM-PROCESS" boardtype="SIM-BOARD">
        <extension name="Main">
            <var name="Level" label="Level high" variable="LEVEL" operator="gt" value="0"/>
            <var name="Psu" label="Power supply fault" variable="PSU" operator="ne" value="OK"/>
        </extension>
    </process>
</variables>
"""

# The alarm log sink every test alarm names, in the LOG folder.
EVENTS = '<alarmevent><log label="Alarm log" file="alarms.log"/></alarmevent>'
# The server alarm, enabled, with the minimum times of the root (1 s).
SERVER_ALARM = '<server><alarm label="%s" events="Alarm log|"/></server>' % SITE
LEVEL_ALARM = '<alarm label="Studio level" process="Sim" extension="Main" variable="Level" events="Alarm log|"/>'
PSU_ALARM = '<alarm label="Studio power" process="Sim" extension="Main" variable="Psu" events="Alarm log|"/>'


def config(boards, server=SERVER_ALARM, events=EVENTS, root='mintime_in="1" mintime_out="1"'):
    """The text of config.qxas; boards maps a serial to its alarms."""
    parts = ["<SN%s>%s</SN%s>" % (serial, alarms, serial) for serial, alarms in boards.items()]
    return '<?xml version="1.0"?>\n<config %s>%s%s%s</config>\n' % (root, events, server, "".join(parts))


def board_line(address, kind="SIM-BOARD"):
    return "board %s type=%s process=SIM-PROCESS" % (address, kind)


def server_line(text):
    """A server alarm line of the alarm log: the site alone, also with a board list."""
    return " Alarm: %s at %s\n" % (text, SITE)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def lines_with(text, fragment):
    return [line for line in text.splitlines(keepends=True) if fragment in line]


class Installation:
    """The folders of one monitor: RUN is the folder itself (the monitor runs
    there), so Cfg, data and log lie below it."""

    def __init__(self, config_text, variables=VARIABLES):
        self.path = tempfile.mkdtemp(prefix="qv-e2e-")
        self.port = free_port()
        for name in ("data", "cfg", "appdata", "run"):
            os.makedirs(self.join(name))
        with open(self.join("data", "variables.xml"), "w") as handle:
            handle.write(variables)
        self.write_config(config_text)

    def join(self, *names):
        return os.path.join(self.path, *names)

    def environment(self):
        return dict(os.environ, QUORIX_APPDATA=self.join("appdata"), QUORIX_RUNTIME_DIR=self.join("run"),
                    QUORIX_TANDEM_PORT=str(self.port))

    def write_config(self, text):
        """Enciphers the configuration with the program's own --encode-file;
        a text that is not well-formed XML, which the encoder refuses, with
        qv_qxas_write (tests of the readers need such containers)."""
        try:
            ElementTree.fromstring(text)
        except ElementTree.ParseError:
            subprocess.run([QXAS_WRITE, self.join("cfg", "config.qxas")], input=text, text=True, check=True,
                           timeout=DEADLINE)
            return
        plain = self.join("cfg", "config.xml")
        with open(plain, "w") as handle:
            handle.write(text)
        result = subprocess.run([PROGRAM, "--encode-file", plain], cwd=self.path, env=self.environment(),
                                capture_output=True, text=True, timeout=DEADLINE)
        os.remove(plain)
        expected = "File file '%s' successfully encoded.\n" % self.join("cfg", "config.qxas")
        if result.stdout != expected:
            raise AssertionError("--encode-file said %r" % result.stdout)

    def read(self, *names):
        try:
            with open(self.join(*names), errors="replace") as handle:
                return handle.read()
        except FileNotFoundError:
            return ""

    def alarm_log(self):
        return self.read("log", "alarms.log")

    def state(self, owner):
        """The root of an "alarms.xml": owner "SERVER" or "SN<serial>"."""
        text = self.read("cfg", owner, "alarms.xml")
        return ElementTree.fromstring(text) if text else None

    def alarm_state(self, owner, label):
        root = self.state(owner)
        element = root.find("alarm[@label='%s']" % label) if root is not None else None
        return None if element is None else element.get("state")

    def presence(self):
        root = self.state("SERVER")
        return {} if root is None else {board.get("serial"): board.get("present") for board in root.iter("board")}

    def tool(self, *arguments, timeout=DEADLINE):
        return subprocess.run([CLIENT, *arguments], env=self.environment(), capture_output=True, text=True,
                              timeout=timeout)

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


class Simulator:
    """The device-server simulator on the installation's port, its
    transcript in a file of its own."""

    LISTENING = re.compile(r"QuorixTandemSim listening on 127\.0\.0\.1:(\d+)")

    def __init__(self, installation, scenario, name="sim"):
        self.transcript_path = installation.join(name + ".log")
        scenario_path = installation.join(name + ".scn")
        with open(scenario_path, "w") as handle:
            handle.write(scenario)
        self.process = subprocess.Popen(
            [SIMULATOR, "--port", str(installation.port), "--log", self.transcript_path, scenario_path],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ready, _, _ = select.select([self.process.stdout], [], [], DEADLINE)
        line = self.process.stdout.readline() if ready else ""
        if not self.LISTENING.search(line):
            self.stop()
            raise AssertionError("the simulator did not listen on %d: %r" % (installation.port, line))

    def transcript(self):
        with open(self.transcript_path, errors="replace") as handle:
            return handle.read()

    def count(self, fragment):
        return len(lines_with(self.transcript(), fragment))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(DEADLINE)
        self.process.stdout.close()


class Monitor:
    """QuorixVigilux running in the installation's folder, its log echoed
    into a file; ready once it answers the version query."""

    def __init__(self, installation, *arguments):
        self.installation = installation
        self.log_path = installation.join("monitor.log")
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(self.command("-c", "-v", *arguments), cwd=installation.path,
                                            env=installation.environment(), stdout=subprocess.DEVNULL,
                                            stderr=log)
        if not wait_until(self.answers, DEADLINE) or self.process.poll() is not None:
            self.kill()
            raise AssertionError("the monitor did not come up:\n" + self.log())

    def command(self, *arguments):
        return [PROGRAM, *arguments]

    def connect(self):
        """A client connection of our own (bus_peer frames its messages)."""
        return connect(self.installation.join("run"), timeout=DEADLINE)

    def answers(self):
        return self.process.poll() is not None or answers_version(self.installation.join("run"))

    def log(self):
        with open(self.log_path, errors="replace") as handle:
            return handle.read()

    def logged(self, fragment, count=1):
        return wait_until(lambda: len(lines_with(self.log(), fragment)) >= count, DEADLINE)

    def signal(self, number):
        self.process.send_signal(number)

    def wait(self):
        """The exit code; the monitor must end within the deadline."""
        return self.process.wait(DEADLINE)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Watcher:
    """QuorixVigiluxCtl watch: the notifications a client receives, as the
    tool prints them (without their time)."""

    def __init__(self, installation):
        self.lines = []
        self.process = subprocess.Popen([CLIENT, "watch"], env=installation.environment(), stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        if not self.saw("watching QuorixVigilux 1.3.6"):
            raise AssertionError("the watcher did not start: %r" % self.lines)

    def read(self):
        for line in self.process.stdout:
            self.lines.append(re.sub(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d  ", "", line.rstrip("\n")))

    def saw(self, text, count=1):
        return wait_until(lambda: self.lines.count(text) >= count, DEADLINE)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.reader.join(DEADLINE)
        self.process.stdout.close()


class MonitorTestCase(unittest.TestCase):
    """Owns what a test starts; cleanups run in reverse, so monitors and
    simulators end before their folder goes."""

    def install(self, config_text, variables=VARIABLES):
        installation = Installation(config_text, variables)
        self.addCleanup(installation.remove)
        return installation

    def simulate(self, installation, scenario, name="sim"):
        simulator = Simulator(installation, scenario, name)
        self.addCleanup(simulator.stop)
        return simulator

    def start_monitor(self, installation, *arguments):
        monitor = Monitor(installation, *arguments)
        self.addCleanup(monitor.kill)
        return monitor

    def watch(self, installation):
        watcher = Watcher(installation)
        self.addCleanup(watcher.close)
        return watcher

    def assert_link(self, installation, state):
        """Polls the state query (command 17) until it tells that state."""
        expected = "link to the device server: %s\n" % state
        self.assertTrue(wait_until(lambda: installation.tool("state").stdout == expected, DEADLINE),
                        installation.tool("state"))

    def stop_by_client(self, monitor):
        """Command 15: the monitor ends with exit code 0."""
        result = monitor.installation.tool("stop")
        self.assertEqual((result.returncode, result.stdout), (0, "monitor stopping\n"), result.stderr)
        self.assertEqual(monitor.wait(), 0, monitor.log())
