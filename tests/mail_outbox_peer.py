"""The monitor with alarm mails through its outbox: boards whose level
alarms mail the "Ops" sink, an SMTP account at a local port where the test's
mail server runs (or, for an outage, nothing at all), and short retry waits
in quorixvigilux.conf.
"""

import glob
import os
import re
import time

from mail_transport_test import MailServer, server_python
from monitor_peer import DEADLINE, MonitorTestCase, board_line, config, free_port, lines_with, wait_until

ACCOUNT = ('<alarmevent private_smtp="true" mail_from="Vigilux &lt;vigilux@example.org&gt;" '
           'smtp_server="127.0.0.1" smtp_port="%d" smtp_login="user" smtp_password="secret">'
           '<log label="Alarm log" file="alarms.log"/><mail label="Ops" to="ops@example.org"/>%s</alarmevent>')
SERIALS = ("1001", "1002", "1003")


def level_alarm(events="Alarm log|Ops|"):
    return '<alarm label="Studio level" process="Sim" extension="Main" variable="Level" events="%s"/>' % events


def psu_alarm(events="Alarm log|Ops|"):
    return '<alarm label="Studio power" process="Sim" extension="Main" variable="Psu" events="%s"/>' % events


def boards(level, serials=SERIALS, extra=""):
    """The device server's boards, every level at the value given."""
    lines = ["list always"]
    for serial in serials:
        lines += [board_line(serial + "/1"), "var LEVEL %s link" % level, "var PSU OK"]
    return "\n".join(lines) + "\n" + extra


def alarm_time(alarm_log, kind, serial):
    """The time text of the alarm log's line of that kind for the board."""
    pattern = r"^(\S+ \S+) %s: Studio level at Test Site \(SN%s\)" % (kind, serial)
    found = [m.group(1) for m in (re.match(pattern, line) for line in alarm_log.splitlines()) if m]
    return found[0] if len(found) == 1 else None


class OutboxTestCase(MonitorTestCase):
    @classmethod
    def setUpClass(cls):
        cls.python = server_python()

    @staticmethod
    def mail_config(alarms, port, sinks=""):
        """config.qxas: the boards carry the alarms given and mail through
        the account at the port."""
        return config({serial: alarms for serial in SERIALS}, events=ACCOUNT % (port, sinks))

    def install_mail(self, alarms, port, sinks="", settings="MAIL_RETRY_FIRST=1\nMAIL_RETRY_LONGEST=2\n"):
        installation = self.install(self.mail_config(alarms, port, sinks))
        with open(installation.join("quorixvigilux.conf"), "w") as handle:
            handle.write(settings)
        return installation

    def serve(self, installation, *arguments):
        server = MailServer(self.python, installation.path, *arguments)
        self.addCleanup(server.stop)
        return server

    @staticmethod
    def outbox(installation):
        return sorted(glob.glob(installation.join("cfg", "outbox", "*.mail")))

    @staticmethod
    def failed(installation):
        return sorted(os.listdir(installation.join("cfg", "outbox", "failed")))

    def wait_outbox(self, installation, count, monitor):
        self.assertTrue(wait_until(lambda: len(self.outbox(installation)) == count, DEADLINE),
                        "%s\n%s" % (self.outbox(installation), monitor.log()))

    def wait_messages(self, server, count, monitor):
        self.assertTrue(wait_until(lambda: len(server.messages()) >= count, DEADLINE), monitor.log())
        return server.messages()

    @staticmethod
    def body(message):
        return message.get_body(preferencelist=("plain",)).get_content()


__all__ = ["DEADLINE", "OutboxTestCase", "SERIALS", "alarm_time", "boards", "free_port", "level_alarm",
           "lines_with", "psu_alarm", "wait_until", "time"]
