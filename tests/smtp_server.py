#!/usr/bin/python3
"""A local SMTP server for the mail tests and the mail benchmark.

Normal mode runs aiosmtpd (Debian package python3-aiosmtpd): plain, STARTTLS
or TLS from the first byte, logins with LOGIN, PLAIN, CRAM-MD5 and
DIGEST-MD5 checked against one user, every accepted message stored in the
spool directory as NNNN.eml (the data as received) and NNNN.json (envelope,
login, TLS). Fault modes play a scripted conversation that goes wrong at one
step, to see how the client copes.

With --fault-count N only the first N connections meet the fault; later
ones are served by the same scripted conversation without it, and what they
deliver is stored in the spool as in normal mode. --refuse ADDRESS makes the
normal mode refuse that recipient for good (550).

Listens on 127.0.0.1 on a free port (or --port) and prints "READY <port>"
when it does.
Ends on SIGTERM, SIGINT, or when its standard input is a pipe that closes.
"""

import argparse
import asyncio
import hashlib
import hmac
import json
import logging
import os
import re
import secrets
import signal
import ssl
import stat
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, MISSING

# Scripted fault modes: the step whose reply goes wrong and how.
FAULTS = {
    "silent": "accepts the connection and never says a word",
    "bad-greeting": "greets with 554",
    "close-mid-reply": "closes the connection halfway through the EHLO reply",
    "long-line": "answers EHLO with a 10 KiB line",
    "starttls-fail": "offers STARTTLS, agrees to it, then speaks no TLS",
    "reject-ehlo": "refuses EHLO",
    "reject-auth": "offers AUTH LOGIN and refuses it",
    "reject-mail": "refuses MAIL FROM",
    "reject-rcpt": "refuses RCPT TO",
    "reject-data": "refuses DATA",
    "reject-message": "refuses the message at its end",
    "reject-quit": "answers QUIT with 500",
    "stall-data": "stops answering once the message has ended",
    "drop-data": "closes the connection halfway through the message",
    "slow-accept": "accepts the message only after --delay seconds",
}


class Spool:
    """Numbered files of the accepted messages."""

    def __init__(self, directory):
        self.directory = directory
        self.count = 0

    def store(self, content, record):
        self.count += 1
        base = os.path.join(self.directory, "%04d" % self.count)
        # Readers look for the .eml: it comes last, and each file appears
        # whole, so a test that polls never reads half of one.
        with open(base + ".json.part", "w") as f:
            json.dump(record, f)
        os.rename(base + ".json.part", base + ".json")
        with open(base + ".eml.part", "wb") as f:
            f.write(content)
        os.rename(base + ".eml.part", base + ".eml")

    def note(self, name, line):
        with open(os.path.join(self.directory, name), "a") as f:
            f.write(line + "\n")


def parse_digest_fields(text):
    """key=value and key="quoted value" pairs of a DIGEST-MD5 answer."""
    fields = {}
    for match in re.finditer(r'([a-zA-Z-]+)=(?:"((?:[^"\\]|\\.)*)"|([^,]*))', text):
        fields[match.group(1)] = match.group(2) if match.group(2) is not None else match.group(3)
    return fields


class Handler:
    """aiosmtpd handler: the two challenge-response logins, the EHLO AUTH
    line as the test wants it, and delivery into the spool."""

    def __init__(self, options, spool):
        self.options = options
        self.spool = spool

    def secret_for(self, login):
        return self.options.password.encode() if login == self.options.user.encode() else None

    def remember(self, server, mechanism, login, answer):
        server.session.qv_auth = {"mechanism": mechanism, "login": login.decode(errors="replace"),
                                  "answer": answer}

    async def auth_CRAM__MD5(self, server, args):
        challenge = self.options.cram_challenge or "<%s.%d@qv-test>" % (secrets.token_hex(4), os.getpid())
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        login, _, digest = answer.partition(b" ")
        secret = self.secret_for(login)
        expected = hmac.new(secret or b"", challenge.encode(), hashlib.md5).hexdigest().encode()
        self.remember(server, "CRAM-MD5", login, server.session.qv_last_line)
        if secret is None or not hmac.compare_digest(digest, expected):
            return AuthResult(success=False, handled=False)
        return AuthResult(success=True, auth_data=LoginPassword(login, b""))

    async def auth_DIGEST__MD5(self, server, args):
        nonce = secrets.token_hex(8)
        parts = []
        if self.options.realm:
            parts.append('realm="%s"' % self.options.realm)
        parts += ['nonce="%s"' % nonce, 'qop="auth"', "charset=utf-8", "algorithm=md5-sess"]
        answer = await server.challenge_auth(",".join(parts))
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        fields = parse_digest_fields(answer.decode(errors="replace"))
        login = fields.get("username", "").encode()
        secret = self.secret_for(login)
        self.remember(server, "DIGEST-MD5", login, answer.decode(errors="replace"))
        uri = "smtp/" + server.session.peer[0]
        if (secret is None or fields.get("nonce") != nonce or fields.get("nc") != "00000001"
                or fields.get("qop") != "auth" or fields.get("digest-uri") != uri
                or fields.get("realm", "") != self.options.realm):
            return AuthResult(success=False, handled=False)
        cnonce = fields.get("cnonce", "")
        a1 = hashlib.md5(b"%s:%s:%s" % (login, self.options.realm.encode(), secret)).digest()
        ha1 = hashlib.md5(a1 + (":%s:%s" % (nonce, cnonce)).encode()).hexdigest()
        tail = "%s:%s:%s:%s:auth:" % (ha1, nonce, fields["nc"], cnonce)
        expected = hashlib.md5((tail + hashlib.md5(("AUTHENTICATE:" + uri).encode()).hexdigest()).encode())
        if fields.get("response") != expected.hexdigest():
            return AuthResult(success=False, handled=False)
        rspauth = hashlib.md5((tail + hashlib.md5((":" + uri).encode()).hexdigest()).encode()).hexdigest()
        if await server.challenge_auth("rspauth=" + rspauth) != b"":
            return AuthResult(success=False, handled=False)
        return AuthResult(success=True, auth_data=LoginPassword(login, b""))

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        offered = self.options.mechanisms.split()
        result = []
        for line in responses:
            if line.startswith("250-AUTH"):
                if offered:
                    result.append("250-AUTH " + " ".join(offered))
            else:
                result.append(line)
        return result

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.options.refuse:
            return "550 5.1.1 no such mailbox here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.spool.store(envelope.original_content, {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "ehlo": session.host_name,
            "tls": server._tls_protocol is not None or self.options.security == "tls",
            "auth": getattr(session, "qv_auth", None),
            "authenticated": session.authenticated,
        })
        return "250 OK queued"


class RecordingSMTP(SMTP):
    """Keeps the last line the client sent during a login, so the test can
    see the very answer text (CRAM-MD5 answers are checked byte for byte)."""

    async def challenge_auth(self, challenge, encode_to_b64=True, log_client_response=False):
        line_reader = self._reader.readline

        async def recording_readline():
            line = await line_reader()
            self.session.qv_last_line = line.strip().decode(errors="replace")
            return line

        self._reader.readline = recording_readline
        try:
            return await super().challenge_auth(challenge, encode_to_b64, log_client_response)
        finally:
            self._reader.readline = line_reader


def authenticator(options):
    def check(server, session, envelope, mechanism, auth_data):
        login, password = auth_data.login, auth_data.password
        session.qv_auth = {"mechanism": mechanism, "login": login.decode(errors="replace"), "answer": None}
        ok = login == options.user.encode() and password == options.password.encode()
        return AuthResult(success=ok, handled=False, auth_data=auth_data)
    return check


def tls_context(options, spool):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)

    def record_name(ssl_object, server_name, _context):
        spool.note("sni.log", server_name or "-")

    context.sni_callback = record_name
    return context


async def scripted(reader, writer, fault, spool, delay=0):
    """A bare conversation that goes wrong at the step the fault names
    (none: it goes right). Every line the client sends is noted in
    commands.log."""

    async def say(text):
        writer.write(text.encode())
        await writer.drain()

    if fault == "silent":
        await reader.read()
        return
    envelope = {"mail_from": None, "rcpt_tos": []}
    if fault == "bad-greeting":
        await say("554 go away\r\n")
    else:
        await say("220 qv-test ESMTP\r\n")
    while True:
        line = await reader.readline()
        if not line:
            return
        command = line.decode(errors="replace").strip()
        spool.note("commands.log", command)
        verb = command.split(" ")[0].upper()
        if verb == "EHLO":
            if fault == "reject-ehlo":
                await say("550 not you\r\n")
            elif fault == "close-mid-reply":
                await say("250-qv-test\r\n250-PIPEL")
                return
            elif fault == "long-line":
                await say("250-" + "x" * 10240 + "\r\n250 HELP\r\n")
            elif fault == "starttls-fail":
                await say("250-qv-test\r\n250-STARTTLS\r\n250 HELP\r\n")
            elif fault == "reject-auth":
                await say("250-qv-test\r\n250-AUTH LOGIN\r\n250 HELP\r\n")
            else:
                await say("250-qv-test\r\n250 HELP\r\n")
        elif verb == "STARTTLS":
            await say("220 go ahead\r\n")
            await say("this is no TLS record at all\r\n")
            return
        elif verb == "AUTH":
            await say("504 not today\r\n")
        elif verb == "MAIL":
            envelope["mail_from"] = command[command.find("<") + 1:command.rfind(">")]
            await say("550 no\r\n" if fault == "reject-mail" else "250 OK\r\n")
        elif verb == "RCPT":
            envelope["rcpt_tos"].append(command[command.find("<") + 1:command.rfind(">")])
            await say("550 no\r\n" if fault == "reject-rcpt" else "250 OK\r\n")
        elif verb == "DATA":
            if fault == "reject-data":
                await say("554 no\r\n")
                continue
            await say("354 go ahead\r\n")
            content = b""
            while True:
                data = await reader.readline()
                if not data:
                    return
                if data == b".\r\n":
                    break
                content += data[1:] if data.startswith(b"..") else data
                if fault == "drop-data" and len(content) > 100:
                    return
            if fault == "stall-data":
                await reader.read()
                return
            if fault == "slow-accept":
                # Only the first message of the connection is slow.
                fault = None
                await asyncio.sleep(delay)
            if fault == "reject-message":
                await say("554 no\r\n")
                continue
            spool.store(content, dict(envelope, tls=False, auth=None, authenticated=False))
            await say("250 OK\r\n")
        elif verb == "QUIT":
            await say("500 what\r\n" if fault == "reject-quit" else "221 bye\r\n")
            return
        else:
            await say("502 unknown\r\n")


async def serve(options):
    spool = Spool(options.spool)
    loop = asyncio.get_running_loop()
    if options.fault:
        connections = [0]

        async def handle(reader, writer):
            connections[0] += 1
            faulty = options.fault_count is None or connections[0] <= options.fault_count
            try:
                await scripted(reader, writer, options.fault if faulty else None, spool, options.delay)
            except (ConnectionError, asyncio.IncompleteReadError):
                pass
            finally:
                writer.close()
        server = await asyncio.start_server(handle, "127.0.0.1", options.port)
    else:
        context = tls_context(options, spool) if options.security != "none" else None
        handler = Handler(options, spool)

        def factory():
            return RecordingSMTP(
                handler,
                hostname="qv-test",
                tls_context=context if options.security == "starttls" else None,
                auth_require_tls=False,
                authenticator=authenticator(options),
                decode_data=False,
                data_size_limit=64 * 1024 * 1024,
            )

        server = await loop.create_server(factory, "127.0.0.1", options.port,
                                          ssl=context if options.security == "tls" else None)

    stop = asyncio.Event()
    for number in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(number, stop.set)
    # A test that started it through a pipe may die without a word: the
    # pipe's end tells.
    if stat.S_ISFIFO(os.fstat(sys.stdin.fileno()).st_mode):
        loop.add_reader(sys.stdin.fileno(), lambda: stop.set() if not os.read(sys.stdin.fileno(), 4096) else None)

    print("READY %d" % server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await stop.wait()


def main():
    # aiosmtpd itself still sets the attribute it warns about.
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--spool", required=True, help="directory for accepted messages and notes")
    parser.add_argument("--security", choices=["none", "starttls", "tls"], default="none")
    parser.add_argument("--cert", help="certificate (PEM) for STARTTLS and TLS")
    parser.add_argument("--key", help="its private key (PEM)")
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--mechanisms", default="LOGIN PLAIN CRAM-MD5 DIGEST-MD5",
                        help="the AUTH line in this order; empty: no AUTH offered")
    parser.add_argument("--cram-challenge", help="fixed CRAM-MD5 challenge")
    parser.add_argument("--realm", default="qv-test", help="DIGEST-MD5 realm; empty: none sent")
    parser.add_argument("--fault", choices=sorted(FAULTS), help="scripted conversation that fails")
    parser.add_argument("--fault-count", type=int, help="only the first N connections meet the fault")
    parser.add_argument("--delay", type=float, default=20, help="seconds that slow-accept waits")
    parser.add_argument("--refuse", action="append", default=[], help="recipient refused with 550")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0: a free one)")
    options = parser.parse_args()
    if options.security != "none" and not (options.cert and options.key):
        parser.error("--cert and --key are needed for TLS")
    asyncio.run(serve(options))


if __name__ == "__main__":
    main()
