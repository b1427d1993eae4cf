#!/usr/bin/python3
"""A real mail server for the mail tests (aiosmtpd), on 127.0.0.1.

Run with Debian's /usr/bin/python3 (python3-aiosmtpd). It listens on an
ephemeral port unless --port is given, prints "PORT <n>" on standard output
once it accepts connections, and serves until its standard input closes
(so it never outlives the test that started it).

Options:
  --port N                 listen on N (default 0: any free port)
  --host ADDR              listen address (default 127.0.0.1)
  --out DIR                store each message as DIR/<n>.eml (the data as
                           received) and DIR/<n>.txt, one "key: value" a line:
                             mail_from, rcpt_to (one line each), mail_option,
                             tls (yes/no), auth (the login name or empty),
                             header.<Name> (decoded, line breaks as \\n),
                             body (file name of the decoded text part),
                             attachment (<file name>\\t<content type>\\t<file>,
                             the file holding the decoded bytes)
                           n counts from 1.
  --discard                keep nothing (benchmarks)
  --cert F --key K         offer STARTTLS with this certificate
  --implicit-tls           TLS from the first byte (port 465 style); needs --cert/--key
  --user NAME:PASSWORD     accept this login (repeatable); enables AUTH
  --mechanisms LIST        AUTH mechanisms to offer, e.g. PLAIN or LOGIN,PLAIN (default both)
  --auth-require-tls       offer AUTH only after STARTTLS
  --auth-required          refuse MAIL before a login (530)
  --size N                 announce SIZE N (0: announce no SIZE; default 0)
  --reply HOOK[:ARG]=TEXT  answer a command with TEXT instead (repeatable). HOOK is
                           EHLO, MAIL, RCPT, DATA (the end of data) or AUTH; ARG limits
                           RCPT to one address. "\\n" in TEXT makes a multi-line reply,
                           e.g. --reply "RCPT:bad@example.org=550 No such user"
                                --reply "DATA=554-Rejected\\n554 for a reason"
  --close-after-data       accept the message, then drop the connection without
                           waiting for QUIT (the message is not stored)
"""

import argparse
import asyncio
import email
import email.header
import email.policy
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, LoginPassword


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--out")
    p.add_argument("--discard", action="store_true")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--implicit-tls", action="store_true")
    p.add_argument("--user", action="append", default=[])
    p.add_argument("--mechanisms", default="LOGIN,PLAIN")
    p.add_argument("--auth-require-tls", action="store_true")
    p.add_argument("--auth-required", action="store_true")
    p.add_argument("--size", type=int, default=0)
    p.add_argument("--reply", action="append", default=[])
    p.add_argument("--close-after-data", action="store_true")
    return p.parse_args()


def parse_replies(entries):
    replies = {}
    for entry in entries:
        hook, _, text = entry.partition("=")
        name, _, arg = hook.partition(":")
        replies[(name.upper(), arg.lower())] = text.replace("\\n", "\r\n")
    return replies


def decode_header(value):
    parts = []
    for chunk, charset in email.header.decode_header(value):
        if isinstance(chunk, bytes):
            parts.append(chunk.decode(charset or "utf-8", "replace"))
        else:
            parts.append(chunk)
    text = "".join(parts)
    return text.replace("\r", "\\r").replace("\n", "\\n")


class Handler:
    def __init__(self, args):
        self.args = args
        self.replies = parse_replies(args.reply)
        self.count = 0

    def reply(self, name, arg=""):
        return self.replies.get((name, arg.lower())) or self.replies.get((name, ""))

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        return [self.reply("EHLO")] if self.reply("EHLO") else responses

    async def handle_AUTH(self, server, session, envelope, args):
        return self.reply("AUTH") or MISSING

    async def handle_MAIL(self, server, session, envelope, address, options):
        text = self.reply("MAIL")
        if text:
            return text
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, options):
        text = self.reply("RCPT", address)
        if text:
            return text
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.args.close_after_data:
            # Accepts the message, then drops the connection at once,
            # without waiting for QUIT.
            await server.push("250 OK")
            server.transport.abort()
            return "250 OK"
        text = self.reply("DATA")
        if text:
            return text
        if self.args.discard or not self.args.out:
            return "250 OK"
        self.count += 1
        n = self.count
        out = self.args.out
        data = envelope.original_content or envelope.content
        with open(os.path.join(out, f"{n}.eml"), "wb") as f:
            f.write(data)
        message = email.message_from_bytes(data, policy=email.policy.compat32)
        lines = [f"mail_from: {envelope.mail_from}"]
        lines += [f"rcpt_to: {r}" for r in envelope.rcpt_tos]
        lines += [f"mail_option: {o}" for o in envelope.mail_options]
        secure = session.ssl or server.transport.get_extra_info("ssl_object")
        lines.append("tls: " + ("yes" if secure else "no"))
        login = session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else ""
        lines.append(f"auth: {login}")
        for name, value in message.items():
            lines.append(f"header.{name}: {decode_header(value)}")
        k = 0
        for part in message.walk():
            if part.is_multipart():
                continue
            filename = part.get_filename()
            payload = part.get_payload(decode=True) or b""
            if filename is None and part.get_content_type() == "text/plain":
                body = f"{n}-body.txt"
                with open(os.path.join(out, body), "wb") as f:
                    f.write(payload)
                lines.append(f"body: {body}")
            else:
                k += 1
                name = f"{n}-{k}.bin"
                with open(os.path.join(out, name), "wb") as f:
                    f.write(payload)
                shown = decode_header(filename or "")
                lines.append(f"attachment: {shown}\t{part.get_content_type()}\t{name}")
        with open(os.path.join(out, f"{n}.txt.tmp"), "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        os.rename(os.path.join(out, f"{n}.txt.tmp"), os.path.join(out, f"{n}.txt"))
        return "250 OK"


def make_authenticator(users):
    table = {}
    for u in users:
        name, _, password = u.partition(":")
        table[name.encode()] = password.encode()

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and table.get(auth_data.login) == auth_data.password
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    return authenticator


async def main():
    args = parse_args()
    loop = asyncio.get_running_loop()
    handler = Handler(args)
    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    excluded = [m for m in ("LOGIN", "PLAIN") if m not in args.mechanisms.upper().split(",")]
    if not args.user:
        excluded = ["LOGIN", "PLAIN"]

    def factory():
        smtp = SMTP(
            handler,
            data_size_limit=args.size or None,
            hostname="mail.test",
            tls_context=None if args.implicit_tls else context,
            auth_require_tls=args.auth_require_tls,
            auth_required=args.auth_required,
            auth_exclude_mechanism=excluded,
            authenticator=make_authenticator(args.user),
            timeout=30,
            loop=loop,
        )
        return smtp

    server = await loop.create_server(
        factory, host=args.host, port=args.port, ssl=context if args.implicit_tls else None
    )
    port = server.sockets[0].getsockname()[1]
    print(f"PORT {port}", flush=True)

    done = asyncio.Event()
    loop.add_reader(sys.stdin.fileno(), lambda: (os.read(sys.stdin.fileno(), 4096) or done.set()))
    loop.add_signal_handler(signal.SIGTERM, done.set)
    await done.wait()
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
