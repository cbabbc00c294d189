"""The message bus seen from outside: seqpacket sockets from the standard
library, the framing written out by hand, and the monitor the bus tests
talk to.

The monitor is QV_BUS_SERVER when set, else the program itself (QV_PROGRAM)
in a folder of its own without a device server. Tests that need what only a
device server or a mail server would make the monitor do (a link that is up,
a test mail that goes out, notifications on demand) ask for the stand-in,
QuorixBusTestServer, found beside the client tool.
"""

import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

CLIENT = os.environ.get("QV_CLIENT", "")
PROGRAM = os.environ.get("QV_PROGRAM", "")
RECORD = 1024
VERSION_REQUEST = bytes([0x5A, 0x12])
VERSION_REPLY = bytes([0x5A, 0x12, 0x06, 0x00, 0x03, 0x01])


STAND_IN = "QuorixBusTestServer"


def stand_in_server():
    if not CLIENT:
        raise RuntimeError("QV_CLIENT is not set: run the bus tests through ctest")
    tools = os.path.dirname(os.path.dirname(CLIENT))
    return os.path.join(tools, "bus_test_server", STAND_IN)


def bus_server():
    configured = os.environ.get("QV_BUS_SERVER")
    if configured:
        return configured
    if not PROGRAM:
        raise RuntimeError("QV_PROGRAM is not set: run the bus tests through ctest")
    return PROGRAM


def unused_port():
    """A TCP port nobody listens on: the monitor's device server stays away."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def endpoint(runtime):
    return os.path.join(runtime, "quorix", "quorixvigilux", "socket")


def length_record(length):
    return struct.pack("<I", length)


def connect(runtime, timeout=10):
    peer = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    try:
        peer.settimeout(timeout)
        peer.connect(endpoint(runtime))
    except OSError:
        peer.close()
        raise
    return peer


def send_message(peer, message, split=RECORD):
    peer.send(length_record(len(message)))
    for offset in range(0, len(message), split):
        peer.send(message[offset:offset + split])


# Notification 17 with its payload byte: the monitor sends it to every
# client each time it tries its device server, which the bus tests never give
# it, so they read past it.
LINK_NOTICES = (bytes([0x5A, 0x11, 0x00]), bytes([0x5A, 0x11, 0x01]))


def receive_records(peer):
    """The records of the next framed message that is not a link notice,
    the length record first."""
    while True:
        records = receive_any_records(peer)
        if b"".join(records[1:]) not in LINK_NOTICES:
            return records


def receive_any_records(peer):
    first = peer.recv(65536)
    if len(first) != 4:
        raise AssertionError("length record of %d bytes: %r" % (len(first), first))
    length = struct.unpack("<I", first)[0]
    records = [first]
    received = 0
    while received < length:
        record = peer.recv(65536)
        if not record:
            raise AssertionError("connection closed mid-message")
        records.append(record)
        received += len(record)
    return records


def receive_message(peer):
    return b"".join(receive_records(peer)[1:])


def closed_by_server(peer, timeout=10):
    """True when the server ends the connection (records still queued are read first)."""
    peer.settimeout(timeout)
    try:
        while peer.recv(65536):
            pass
        return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def answers_version(runtime):
    """True when a monitor serves the runtime folder's socket."""
    try:
        with connect(runtime, timeout=2) as peer:
            send_message(peer, VERSION_REQUEST)
            return receive_message(peer) == VERSION_REPLY
    except OSError:
        return False


class Monitor:
    """The bus server in a process of its own, with its own runtime folder
    (and, for the monitor itself, its own run folder: the catalogue it needs
    to start; it writes its configuration itself)."""

    def __init__(self, *arguments, stand_in=False):
        self.runtime = tempfile.mkdtemp(prefix="qv-bus-")
        environment = dict(os.environ, QUORIX_RUNTIME_DIR=self.runtime)
        program = stand_in_server() if stand_in else bus_server()
        stand_in = os.path.basename(program) == STAND_IN
        command = [program, *arguments]
        if not stand_in:
            os.makedirs(os.path.join(self.runtime, "data"))
            with open(os.path.join(self.runtime, "data", "variables.xml"), "w") as catalogue:
                catalogue.write("<variables/>\n")
            environment.update(QUORIX_APPDATA=os.path.join(self.runtime, "appdata"),
                               QUORIX_TANDEM_PORT=str(unused_port()))
            command = [program, "-c", "-v", *arguments]
        # The log goes to a file: a full pipe must not stall the server.
        self.log_path = os.path.join(self.runtime, "server.log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen(command, env=environment, cwd=self.runtime, stdout=subprocess.PIPE,
                                            stderr=log)
        if stand_in:
            ready, _, _ = select.select([self.process.stdout], [], [], 20)
            line = self.process.stdout.readline().decode() if ready else ""
            started = line.startswith("listening on ")
        else:
            started = wait_until(lambda: self.process.poll() is None and answers_version(self.runtime), 20)
        if not started:
            self.stop()
            raise RuntimeError("the bus server did not start: %s" % self.stderr)

    def connect(self):
        return connect(self.runtime)

    def log(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.process.pid))

    def threads(self):
        return len(os.listdir("/proc/%d/task" % self.process.pid))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.stderr = self.log()
        self.process.stdout.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


def wait_until(condition, limit=10.0):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True
