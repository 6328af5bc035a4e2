"""A recording SMTP server for the mail tests, on a free loopback port.

Prints "READY <port>" once it listens, "MESSAGE <n>" after storing the n-th message and
"SESSION <n>" after the n-th connection closed. Each message and each session is written as JSON
into --out; a server started again on the same --out and --port goes on counting from what is
there. Closing its standard input stops it.
"""

import argparse
import asyncio
import base64
import glob
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["plain", "starttls", "implicit"], required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--reject", action="append", default=[])
    parser.add_argument("--out", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    context = None
    if args.mode != "plain":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    counters = {"message": len(glob.glob(os.path.join(args.out, "message-*.json"))),
                "session": len(glob.glob(os.path.join(args.out, "session-*.json")))}
    rejected = {address.lower() for address in args.reject}

    def write_record(name, record):
        path = os.path.join(args.out, name)
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.replace(path + ".tmp", path)

    class Recorder:
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address.lower() in rejected:
                return "550 5.1.1 Mailbox unavailable"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            counters["message"] += 1
            n = counters["message"]
            write_record("message-%03d.json" % n, {
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "data": base64.b64encode(envelope.original_content).decode("ascii"),
                "tls": server.transport.get_extra_info("ssl_object") is not None,
                "auth_user": server.auth_user,
                "verbs": list(server.verbs),
            })
            print("MESSAGE %d" % n, flush=True)
            return "250 Message accepted"

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login.decode() == args.user
              and auth_data.password.decode() == args.password)
        if ok:
            server.auth_user = args.user
        # Not handled: the server answers a failure with its own 535.
        return AuthResult(success=ok, handled=False)

    class RecordingSMTP(SMTP):
        def __init__(self, *a, **kw):
            super().__init__(*a, **kw)
            self.verbs = []
            self.auth_user = None

        async def _call_handler_hook(self, command, *a):
            self.verbs.append(command)
            return await super()._call_handler_hook(command, *a)

        async def smtp_STARTTLS(self, arg):
            self.verbs.append("STARTTLS")
            return await super().smtp_STARTTLS(arg)

        def connection_lost(self, error):
            super().connection_lost(error)
            counters["session"] += 1
            n = counters["session"]
            write_record("session-%03d.json" % n, {"verbs": list(self.verbs), "auth_user": self.auth_user})
            print("SESSION %d" % n, flush=True)

    def factory():
        return RecordingSMTP(
            Recorder(),
            hostname="mail.test",
            ident="Velmora test SMTP",
            tls_context=context if args.mode == "starttls" else None,
            authenticator=authenticate if args.user else None,
            # Implicit TLS is encrypted from the first byte; a server with a user takes no mail
            # without the login.
            auth_require_tls=args.mode != "implicit",
            auth_required=bool(args.user),
        )

    async def serve():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(
            factory, "127.0.0.1", args.port, ssl=context if args.mode == "implicit" else None)
        print("READY %d" % server.sockets[0].getsockname()[1], flush=True)
        await loop.run_in_executor(None, sys.stdin.read)
        server.close()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
