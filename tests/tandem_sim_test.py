"""The device-server simulator program (QV_SIMULATOR) as a user runs it:
options, the printed port, the transcript file, scenario errors, timed
events, and a clean stop on SIGINT and SIGTERM."""

import os
import re
import signal
import socket
import subprocess
import tempfile
import time
import unittest

SIMULATOR = os.environ.get("QV_SIMULATOR", "")
LISTENING = re.compile(r"QuorixTandemSim listening on 127\.0\.0\.1:(\d+)")

BOARDS = """
board 1001/1 serial=777 label="Studio A"
var LEVEL -12 link push=Level-
var PSU OK
board 1002/1
var LEVEL 3 link
"""


class Simulator:
    """A running simulator on a free port, with its transcript in a file."""

    def __init__(self, directory, scenario, extra=()):
        self.scenario = os.path.join(directory, "scenario.scn")
        with open(self.scenario, "w") as f:
            f.write(scenario)
        self.log = os.path.join(directory, "sim.log")
        self.process = subprocess.Popen(
            [SIMULATOR, "--port", "0", "--log", self.log, *extra, self.scenario],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        match = LISTENING.search(line)
        if not match:
            self.process.kill()
            raise AssertionError("no port: %r %r" % (line, self.process.stderr.read()))
        self.port = int(match.group(1))

    def connect(self):
        connection = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        return connection, connection.makefile("rb")

    def transcript(self):
        with open(self.log) as f:
            return f.read()

    def wait_for(self, text, seconds=5):
        deadline = time.monotonic() + seconds
        while text not in self.transcript() and time.monotonic() < deadline:
            time.sleep(0.02)
        return text in self.transcript()

    def stop(self, number=signal.SIGTERM):
        start = time.monotonic()
        self.process.send_signal(number)
        code = self.process.wait(timeout=5)
        return code, time.monotonic() - start

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


def hang_up(connection, reader):
    reader.close()
    connection.close()


def ask(connection, reader, command, count):
    connection.sendall(command.encode() + b"\n")
    return [reader.readline().decode().rstrip("\n") for _ in range(count)]


@unittest.skipUnless(SIMULATOR, "QV_SIMULATOR is not set")
class TandemSimTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory(prefix="qv-sim-")
        self.simulators = []

    def tearDown(self):
        for simulator in self.simulators:
            simulator.close()
        self.directory.cleanup()

    def start(self, scenario, extra=()):
        simulator = Simulator(self.directory.name, scenario, extra)
        self.simulators.append(simulator)
        return simulator

    def test_serves_the_exchange_and_writes_the_transcript(self):
        sim = self.start(BOARDS)
        server, server_reader = sim.connect()
        self.assertEqual(ask(server, server_reader, "FORCEREPLY", 1), ["OK"])
        self.assertEqual(ask(server, server_reader, "LOGIN user,password", 3),
                         ["Studio A : 1001/1 (SIM-BOARD)", "Board 2 : 1002/1 (SIM-BOARD)", "?"])
        board, reader = sim.connect()
        self.assertEqual(ask(board, reader, "LOGIN 1001/1,user,password", 1), ["OK"])
        self.assertEqual(ask(board, reader, "INFO.BOARD?", 4),
                         ["+Serial= 777", "+Type= SIM-BOARD", "+Label= Studio A", "OK"])
        self.assertEqual(ask(board, reader, "LEVEL!", 2), ["OK", "!Level-=-12"])
        self.assertEqual(ask(board, reader, "PSU?", 1), ["OK"])
        hang_up(board, reader)
        self.assertTrue(sim.wait_for("#2 closed by peer"))
        hang_up(server, server_reader)
        code, _ = sim.stop()
        self.assertEqual(code, 0)
        transcript = sim.transcript()
        for text in ["#1 < FORCEREPLY", "#1 > ?", "#2 < LOGIN 1001/1,user,password",
                     "#2 > !Level-=-12", "stopped"]:
            self.assertIn(text, transcript)

    def test_timed_changes_are_pushed_to_linked_sessions(self):
        sim = self.start(BOARDS + "every 0.1 cycle 1001/1 LEVEL 1 2\n")
        board, reader = sim.connect()
        ask(board, reader, "LOGIN 1001/1,user,password", 1)
        self.assertEqual(ask(board, reader, "LEVEL!", 2)[0], "OK")
        pushed = {reader.readline().decode().strip() for _ in range(4)}
        self.assertEqual(pushed, {"!Level-=1", "!Level-=2"})
        hang_up(board, reader)

    def test_a_hidden_board_leaves_the_list_and_comes_back(self):
        sim = self.start("list always\n" + BOARDS + "at 0.3 hide 1002/1\nat 1.5 show 1002/1\n")
        board, reader = sim.connect()
        ask(board, reader, "LOGIN 1002/1,user,password", 1)
        # Its session goes with it; the list and a LOGIN naming it no longer see it.
        self.assertEqual(reader.read(), b"")
        hang_up(board, reader)
        server, server_reader = sim.connect()
        self.assertEqual(ask(server, server_reader, "LOGIN user,password", 2), ["Studio A : 1001/1 (SIM-BOARD)", "?"])
        hang_up(server, server_reader)
        board, reader = sim.connect()
        self.assertEqual(ask(board, reader, "LOGIN 1002/1,user,password", 1), ["*LOGIN 1002/1 : unknown target"])
        hang_up(board, reader)
        self.assertTrue(sim.wait_for("event: show 1002/1"))
        server, server_reader = sim.connect()
        self.assertEqual(ask(server, server_reader, "LOGIN user,password", 3),
                         ["Studio A : 1001/1 (SIM-BOARD)", "Board 2 : 1002/1 (SIM-BOARD)", "?"])
        hang_up(server, server_reader)

    def test_a_load_takes_the_boards_in_turn_with_stamped_values(self):
        sim = self.start(BOARDS + "load 40 from=1 for=0.25 -%T %T\n")
        sessions = []
        for address in ("1001/1", "1002/1"):
            board, reader = sim.connect()
            ask(board, reader, "LOGIN %s,user,password" % address, 1)
            self.assertEqual(ask(board, reader, "LEVEL!", 2)[0], "OK")
            sessions.append((board, reader))
        before = int(time.monotonic() * 1e6)
        # 10 changes in 0.25 s, five on each board, each value below 0 and back.
        pushed = [[reader.readline().decode().strip() for _ in range(5)] for _, reader in sessions]
        after = int(time.monotonic() * 1e6)
        for lines, name in zip(pushed, ("Level-", "LEVEL")):
            values = [int(line.split("=", 1)[1]) for line in lines]
            self.assertEqual([line.split("=", 1)[0] for line in lines], ["!" + name] * 5)
            self.assertEqual([value < 0 for value in values], [True, False, True, False, True])
            stamps = [abs(value) for value in values]
            self.assertEqual(stamps, sorted(stamps))
            self.assertTrue(before <= stamps[0] and stamps[-1] <= after, (before, stamps, after))
        for board, reader in sessions:
            hang_up(board, reader)
        self.assertTrue(sim.wait_for("load: 10 changes made"))
        self.assertIn("load: 40 changes per second over 2 variables", sim.transcript())

    def test_stops_at_once_on_sigint_and_sigterm(self):
        for number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=number):
                # Neither a session in the middle of a slow answer nor peers
                # that read nothing of a flood may hold it up.
                sim = self.start(BOARDS + "on LEVEL? wait 30000 answer\non GO? flood LEVEL 100000000\n"
                                 "every 0.01 long board=1002/1 100000\n")
                board, reader = sim.connect()
                ask(board, reader, "LOGIN 1001/1,user,password", 1)
                board.sendall(b"LEVEL?\n")
                flooded, _ = sim.connect()
                flooded.sendall(b"LOGIN 1001/1,user,password\nGO?\n")
                deaf, _ = sim.connect()
                deaf.sendall(b"LOGIN 1002/1,user,password\n")
                time.sleep(1.0)
                code, seconds = sim.stop(number)
                flooded.close()
                deaf.close()
                self.assertEqual(code, 0)
                self.assertLess(seconds, 1.0)
                self.assertEqual(reader.read(), b"")
                hang_up(board, reader)

    def test_bad_scenarios_and_options_are_refused(self):
        cases = [
            ("var LEVEL 1\n", ["scenario.scn:1: var before the first board"]),
            ("board 1001/1\non LEVEL? wait soon\n", ["scenario.scn:2: wait <milliseconds>"]),
            ("board 1001/1\nat 1 set 1001/1 NOPE 3\n", ["board '1001/1' has no variable 'NOPE'"]),
            ("board 1001/1\nreply \"open\n", ["scenario.scn:2: unterminated quote"]),
            ("board 1001/1 colour=red\n", ["bad board option 'colour=red'"]),
            ("board 1001/1\nvar LEVEL 1 link\nload 0 -1 1\n", ["scenario.scn:3: load <changes per second>"]),
            ("board 1001/1\nvar LEVEL 1\nload 10 -1 1\n", ["scenario.scn: load without a linkable variable"]),
            ("board 1001/1\nat 1 hide 1009/1\n", ["unknown board '1009/1'"]),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                path = os.path.join(self.directory.name, "scenario.scn")
                with open(path, "w") as f:
                    f.write(text)
                run = subprocess.run([SIMULATOR, "--port", "0", path], capture_output=True, text=True, timeout=10)
                self.assertEqual(run.returncode, 1)
                for fragment in expected:
                    self.assertIn(fragment, run.stderr)
        for arguments in ([], ["--port", "70000", "x.scn"], ["--frobnicate", "x.scn"]):
            with self.subTest(arguments=arguments):
                run = subprocess.run([SIMULATOR, *arguments], capture_output=True, text=True, timeout=10)
                self.assertEqual(run.returncode, 1)

    def test_a_taken_port_is_reported(self):
        sim = self.start(BOARDS)
        path = os.path.join(self.directory.name, "other.scn")
        with open(path, "w") as f:
            f.write(BOARDS)
        run = subprocess.run([SIMULATOR, "--port", str(sim.port), path], capture_output=True, text=True, timeout=10)
        self.assertEqual(run.returncode, 1)
        self.assertIn("cannot listen on 127.0.0.1:%d" % sim.port, run.stderr)

    def test_example_scenarios_load(self):
        folder = os.path.join(os.environ.get("QV_SOURCE_DIR", ""), "tools", "tandem_sim", "scenarios")
        names = sorted(name for name in os.listdir(folder) if name.endswith(".scn")) if os.path.isdir(folder) else []
        self.assertIn("demo.scn", names)
        for name in names:
            with self.subTest(name=name):
                with open(os.path.join(folder, name)) as f:
                    sim = self.start(f.read())
                code, _ = sim.stop(signal.SIGINT)
                self.assertEqual(code, 0)


if __name__ == "__main__":
    unittest.main()
