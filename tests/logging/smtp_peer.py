#!/usr/bin/env python3
"""SMTP peer for the e-mail tests: a real SMTP server (aiosmtpd) on
127.0.0.1 at a free port, printed as the first line on stdout.

Every accepted message is appended to the record file:
    ====
    peer <client port>
    from <MAIL FROM>
    rcpt <address>            (one line per RCPT)
    auth <mechanism> <login> <password>   (only after AUTH)
    data
    <content lines, dot-unstuffed>
    .end.

Options: --refuse ADDR answers RCPT ADDR with 550; --silent-data never
answers DATA; --mute accepts connections and never says a word.
"""
import argparse
import asyncio
import socket
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

warnings.filterwarnings("ignore", category=DeprecationWarning)


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--record", required=True)
    p.add_argument("--refuse", action="append", default=[])
    p.add_argument("--silent-data", action="store_true")
    p.add_argument("--mute", action="store_true")
    p.add_argument("--auth", action="store_true", help="offer AUTH LOGIN/PLAIN")
    return p.parse_args()


class Handler:
    def __init__(self, args):
        self.args = args

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.args.refuse:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.args.silent_data:
            await asyncio.sleep(3600)
        content = envelope.content
        if isinstance(content, bytes):
            content = content.decode("utf-8", "replace")
        lines = ["====", "peer %d" % session.peer[1], "from %s" % envelope.mail_from]
        lines += ["rcpt %s" % r for r in envelope.rcpt_tos]
        auth = getattr(session, "zrv_auth", None)
        if auth:
            lines.append("auth %s %s %s" % auth)
        lines.append("data")
        body = content.replace("\r\n", "\n")
        if body.endswith("\n"):
            body = body[:-1]
        lines += body.split("\n")
        lines.append(".end.")
        with open(self.args.record, "a", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        return "250 Message accepted for delivery"


def authenticator(server, session, envelope, mechanism, auth_data):
    if isinstance(auth_data, LoginPassword):
        session.zrv_auth = (mechanism, auth_data.login.decode(), auth_data.password.decode())
        return AuthResult(success=True)
    return AuthResult(success=False, handled=False)


async def mute_client(reader, writer):
    await reader.read()  # until the client gives up
    writer.close()


async def main():
    args = parse_args()
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    loop = asyncio.get_running_loop()
    if args.mute:
        server = await asyncio.start_server(mute_client, sock=sock)
    else:
        handler = Handler(args)
        kwargs = {"hostname": "zrv-test-peer"}
        if args.auth:
            kwargs.update(authenticator=authenticator, auth_require_tls=False)
        server = await loop.create_server(lambda: SMTP(handler, **kwargs), sock=sock)
    print(sock.getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
