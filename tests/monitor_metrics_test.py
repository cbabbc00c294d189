#!/usr/bin/env python3
"""The monitor's metrics, end to end: METRICS in quorixvigilux.conf opens an
HTTP listener whose /metrics text promtool accepts and which refuses every
other request; and a real Prometheus server (Debian's prometheus, its own
storage and port) scrapes the running monitor and sees an alarm driven
through the simulator start and end, as a central Prometheus watches a
fleet of sites.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from monitor_peer import (DEADLINE, LEVEL_ALARM, MonitorTestCase, board_line, config, free_port,  # noqa: E402
                          wait_until)

PROMTOOL = shutil.which("promtool")
PROMETHEUS = shutil.which("prometheus")


def boards(level):
    return "list always\n%s\nvar LEVEL %s link\n" % (board_line("1001/1"), level)


def http(port, request, timeout=DEADLINE):
    """The raw answer to raw request bytes; b"" when the listener closed without one."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as connection:
        connection.sendall(request)
        answer = b""
        while True:
            try:
                part = connection.recv(65536)
            except ConnectionResetError:
                break
            if not part:
                break
            answer += part
        return answer


def scrape(port):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=DEADLINE) as answer:
            return answer.headers.get("Content-Type"), answer.read().decode()
    except (urllib.error.URLError, ConnectionError):
        return None, ""


class Metrics(MonitorTestCase):
    def install_with_metrics(self, level_alarm=LEVEL_ALARM):
        installation = self.install(config({"1001": level_alarm}))
        port = free_port()
        with open(installation.join("quorixvigilux.conf"), "w") as handle:
            handle.write("METRICS=127.0.0.1:%d\n" % port)
        return installation, port

    @unittest.skipUnless(PROMTOOL, "promtool (Debian package prometheus) is not installed")
    def test_the_listener_serves_valid_metrics_and_refuses_everything_else(self):
        # A label that needs escaping in the exposition text.
        installation, port = self.install_with_metrics(
            LEVEL_ALARM.replace('"Studio level"', '"Studio &quot;A&quot; \\ level"'))
        self.simulate(installation, boards(5))
        self.start_monitor(installation)
        active = 'quorix_alarm_active{site="Test Site",board="1001/1",serial="1001",alarm="Studio \\"A\\" \\\\ level"} 1'
        self.assertTrue(wait_until(lambda: active in scrape(port)[1].splitlines(), DEADLINE), scrape(port)[1])
        content_type, text = scrape(port)
        self.assertEqual(content_type, "text/plain; version=0.0.4; charset=utf-8")
        for line in ('quorix_device_link_up{site="Test Site"} 1', 'quorix_build_info{version="1.3.6"} 1',
                     'quorix_board_connected{site="Test Site",board="1001/1",serial="1001"} 1',
                     'quorix_board_present{site="Test Site",board="1001/1",serial="1001"} 1'):
            self.assertIn(line, text.splitlines())
        self.assertIn("process_resident_memory_bytes ", text)
        check = subprocess.run([PROMTOOL, "check", "metrics"], input=text, capture_output=True, text=True,
                               timeout=DEADLINE)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)

        cases = [
            ("another path", b"GET /other HTTP/1.1\r\nHost: x\r\n\r\n", b"HTTP/1.1 404 "),
            ("another method", b"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
             b"HTTP/1.1 405 "),
            ("an overlong request line", b"GET /" + b"a" * 20000 + b" HTTP/1.1\r\n\r\n", b"HTTP/1.0 400 "),
            ("overlong headers", b"GET /metrics HTTP/1.1\r\n" + b"X-Filler: " + b"b" * 20000 + b"\r\n\r\n",
             b"HTTP/1.0 400 "),
            ("not HTTP", b"\x00\xff garbage\r\n\r\n", b"HTTP/1.0 400 "),
        ]
        for name, request, status in cases:
            with self.subTest(name):
                answer = http(port, request)
                # A refused request is answered with an error, or the connection is closed without a word.
                self.assertTrue(answer == b"" or answer.startswith(status), answer[:200])
                self.assertNotIn(b"quorix_", answer)
        self.assertIn(b"Allow: GET", http(port, b"DELETE /metrics HTTP/1.1\r\nHost: x\r\n\r\n"))

        # A client that connects and sends nothing is dropped after the time-out.
        with socket.create_connection(("127.0.0.1", port), timeout=DEADLINE) as idle:
            started = time.monotonic()
            try:
                self.assertEqual(idle.recv(100), b"")
            except ConnectionResetError:
                pass
            self.assertLess(time.monotonic() - started, DEADLINE)
        # The listener still serves.
        self.assertIn(active, scrape(port)[1].splitlines())

    @unittest.skipUnless(PROMETHEUS, "prometheus (Debian package prometheus) is not installed")
    def test_a_real_prometheus_scrapes_an_alarm_start_and_end(self):
        installation, port = self.install_with_metrics()
        simulator = self.simulate(installation, boards(5), "high")
        monitor = self.start_monitor(installation)

        web = free_port()
        configuration = installation.join("prometheus.yml")
        with open(configuration, "w") as handle:
            handle.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                         "scrape_configs:\n  - job_name: quorix\n    static_configs:\n"
                         "      - targets: ['127.0.0.1:%d']\n        labels:\n          site: test\n" % port)
        with open(installation.join("prometheus.log"), "w") as log:
            prometheus = subprocess.Popen(
                [PROMETHEUS, "--config.file=" + configuration, "--storage.tsdb.path=" + installation.join("tsdb"),
                 "--web.listen-address=127.0.0.1:%d" % web, "--log.level=warn"],
                stdout=log, stderr=subprocess.STDOUT)

        def stop_prometheus():
            prometheus.terminate()
            prometheus.wait(DEADLINE)
        self.addCleanup(stop_prometheus)

        def active():
            query = urllib.parse.urlencode({"query": 'quorix_alarm_active{alarm="Studio level"}'})
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/api/v1/query?%s" % (web, query),
                                            timeout=DEADLINE) as answer:
                    result = json.load(answer)["data"]["result"]
            except (urllib.error.URLError, ConnectionError, ValueError, KeyError):
                return None
            return result[0]["value"][1] if result else None

        self.assertTrue(wait_until(lambda: active() == "1", DEADLINE * 2),
                        (active(), installation.read("prometheus.log")))
        simulator.stop()
        self.simulate(installation, boards(-5), "normal")
        self.assertTrue(wait_until(lambda: active() == "0", DEADLINE * 2), (active(), monitor.log()))
        self.stop_by_client(monitor)


if __name__ == "__main__":
    unittest.main(verbosity=2)
