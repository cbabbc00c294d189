#!/usr/bin/env python3
"""Time to send one alarm mail with a 1 MB log attachment over TLS.

Starts tests/smtp_server.py with TLS from the first byte on 127.0.0.1, then
sends the same message again and again with qv_smtp_send (the program's SMTP
client) and with swaks (Debian package), and prints the median and the best
time of each. The whole process is timed in both cases: start-up, connection,
handshake, login, transfer and QUIT.

usage: smtp_benchmark.py [path of qv_smtp_send] [--runs N]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
SERVER_SCRIPT = os.path.join(SOURCE, "tests", "smtp_server.py")
LOG_SIZE = 1024 * 1024


def server_python():
    for candidate in (sys.executable, "/usr/bin/python3"):
        if subprocess.run([candidate, "-c", "import aiosmtpd"], capture_output=True).returncode == 0:
            return candidate
    sys.exit("aiosmtpd is missing: install the Debian package python3-aiosmtpd")


def make_log(path):
    """A board log of 1 MB: text lines as the device server writes them."""
    with open(path, "w") as f:
        written = 0
        i = 0
        while written < LOG_SIZE:
            line = "2025/01/%02d %02d:%02d:%02d SN1234 Level_In_%d=%d dB state=%s\n" % (
                1 + i % 28, i % 24, i % 60, (i * 7) % 60, i % 8, -(i * 13 % 90), "ok" if i % 5 else "alarm")
            line = line[:LOG_SIZE - written]
            f.write(line)
            written += len(line)
            i += 1


def timed(command, runs, check):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        result = subprocess.run(command, capture_output=True)
        times.append(time.perf_counter() - start)
        if result.returncode != 0 or not check(result):
            sys.exit("failed: %s\n%s%s" % (" ".join(command), result.stdout.decode(), result.stderr.decode()))
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sender", nargs="?", default=os.environ.get("QV_SMTP_SEND", ""))
    parser.add_argument("--runs", type=int, default=10)
    options = parser.parse_args()
    if not options.sender or not os.path.exists(options.sender):
        sys.exit("give the path of qv_smtp_send")
    if shutil.which("swaks") is None:
        sys.exit("swaks is missing: install the Debian package swaks")

    work = tempfile.mkdtemp(prefix="qv-smtp-bench-")
    server = None
    try:
        cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=localhost"],
                       check=True, capture_output=True)
        log = os.path.join(work, "Ethernet_SN1234.log")
        make_log(log)
        compressed = log + ".bz2"
        subprocess.run(["bzip2", "-k", "-9", log], check=True)
        spool = os.path.join(work, "spool")
        os.mkdir(spool)
        server = subprocess.Popen([server_python(), SERVER_SCRIPT, "--spool", spool, "--security", "tls",
                                   "--cert", cert, "--key", key, "--mechanisms", "LOGIN PLAIN"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        port = server.stdout.readline().decode().split()[1]

        subject = "ALARM: Level_In_1 at Studio 1"
        body = "QUORIX VIGILUX\n ALARM: Level_In_1 at Studio 1 started at 2025/01/02 03:04:05\n"
        common = ["--server", "127.0.0.1", "--port", port, "--from", "alarms@example.com", "--to", "ops@example.com"]
        ours = [options.sender, *common, "--security", "ssl", "--login", "user", "--password", "secret",
                "--subject", subject, "--body", body, "--priority", "2", "--mailer", "QUORIX Vigilux"]
        swaks = ["swaks", *common, "--tls-on-connect", "--auth", "LOGIN", "--auth-user", "user",
                 "--auth-password", "secret", "--header", "Subject: " + subject, "--body", body,
                 "--attach-type", "application/x-bzip", "--hide-all"]
        runs = [
            ("qv_smtp_send, log compressed on the way (alarm mail)",
             ours + ["--attach", log, "--compress"], lambda r: r.stdout == b"sent\n"),
            ("bzip2 -9 command on the same log, for comparison", ["bzip2", "-9", "-c", log], lambda r: True),
            ("qv_smtp_send, the .bz2 file as it is", ours + ["--attach", compressed + "=application/x-bzip"],
             lambda r: r.stdout == b"sent\n"),
            ("swaks, the .bz2 file as it is", swaks + ["--attach", compressed], lambda r: True),
            ("qv_smtp_send, the 1 MB log uncompressed", ours + ["--attach", log + "=text/plain"],
             lambda r: r.stdout == b"sent\n"),
            ("swaks, the 1 MB log uncompressed", swaks[:-3] + ["--attach-type", "text/plain", "--hide-all",
                                                               "--attach", log], lambda r: True),
        ]
        print("1 MB log (%d bytes, %d bytes compressed), TLS from the first byte, AUTH LOGIN, %d runs each"
              % (os.path.getsize(log), os.path.getsize(compressed), options.runs))
        for name, command, check in runs:
            times = timed(command, options.runs, check)
            print("  %-55s median %7.1f ms   best %7.1f ms"
                  % (name, 1000 * statistics.median(times), 1000 * min(times)))
    finally:
        if server is not None:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
