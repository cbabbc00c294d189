"""The message bus seen from outside: seqpacket sockets from the standard
library, the framing written out by hand, and the monitor the bus tests
talk to.

The monitor is QV_BUS_SERVER when set, else QuorixBusTestServer (the
stand-in built from the bus's own classes) found beside the client tool.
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
RECORD = 1024


def bus_server():
    configured = os.environ.get("QV_BUS_SERVER")
    if configured:
        return configured
    if not CLIENT:
        raise RuntimeError("QV_CLIENT is not set: run the bus tests through ctest")
    tools = os.path.dirname(os.path.dirname(CLIENT))
    return os.path.join(tools, "bus_test_server", "QuorixBusTestServer")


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


def receive_records(peer):
    """The records of one framed message, the length record first."""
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


class Monitor:
    """The bus server in a process of its own, with its own runtime folder."""

    def __init__(self, *arguments):
        self.runtime = tempfile.mkdtemp(prefix="qv-bus-")
        environment = dict(os.environ, QUORIX_RUNTIME_DIR=self.runtime)
        # The log goes to a file: a full pipe must not stall the server.
        self.log_path = os.path.join(self.runtime, "server.log")
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen([bus_server(), *arguments], env=environment,
                                            stdout=subprocess.PIPE, stderr=log)
        ready, _, _ = select.select([self.process.stdout], [], [], 20)
        line = self.process.stdout.readline().decode() if ready else ""
        if not line.startswith("listening on "):
            self.stop()
            raise RuntimeError("the bus server did not start: %r" % line)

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
