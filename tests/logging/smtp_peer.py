#!/usr/bin/env python3
"""SMTP peer for the e-mail tests: a real SMTP server (aiosmtpd) on
127.0.0.1 at a free port, printed as the first line on stdout.

Every accepted message is appended to the record file:
    ====
    peer <client port>
    from <MAIL FROM>
    rcpt <address>            (one line per RCPT)
    tls yes|no                (whether the mail came over TLS)
    auth <mechanism> <login> <password>   (only after AUTH)
    data
    <content lines, dot-unstuffed>
    .end.

Options: --refuse ADDR answers RCPT ADDR with 550; --silent-data never
answers DATA; --mute accepts connections and never says a word;
--tls-cert/--tls-key give the server a certificate, offered through
STARTTLS (AUTH only after it) or, with --implicit-tls, from the first byte;
--starttls-454 offers STARTTLS and answers it "454 TLS not available"
(AUTH offered in clear text); --bind/--port choose the address (a port
already taken ends the script).
"""
import argparse
import asyncio
import socket
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, syntax

warnings.filterwarnings("ignore", category=DeprecationWarning)


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--record", required=True)
    p.add_argument("--refuse", action="append", default=[])
    p.add_argument("--silent-data", action="store_true")
    p.add_argument("--mute", action="store_true")
    p.add_argument("--auth", action="store_true", help="offer AUTH LOGIN/PLAIN")
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    p.add_argument("--implicit-tls", action="store_true")
    p.add_argument("--starttls-454", action="store_true")
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    return p.parse_args()


class RefusingStartTls(SMTP):
    """Offers STARTTLS (it has a context) and never begins it."""

    @syntax("STARTTLS", when="tls_context")
    async def smtp_STARTTLS(self, arg):
        await self.push("454 4.7.0 TLS not available")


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
        tls = server.transport.get_extra_info("ssl_object") is not None
        lines.append("tls %s" % ("yes" if tls else "no"))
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
    sock.bind((args.bind, args.port))
    loop = asyncio.get_running_loop()
    context = None
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
    if args.mute:
        server = await asyncio.start_server(mute_client, sock=sock)
    elif args.starttls_454:
        handler = Handler(args)
        kwargs = {"hostname": "zrv-test-peer", "tls_context": ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)}
        if args.auth:
            kwargs.update(authenticator=authenticator, auth_require_tls=False)
        server = await loop.create_server(lambda: RefusingStartTls(handler, **kwargs), sock=sock)
    else:
        handler = Handler(args)
        kwargs = {"hostname": "zrv-test-peer"}
        if args.auth:
            # Behind STARTTLS the login is offered only once TLS runs.
            kwargs.update(authenticator=authenticator,
                          auth_require_tls=context is not None and not args.implicit_tls)
        if context is not None and not args.implicit_tls:
            kwargs.update(tls_context=context)
        server = await loop.create_server(
            lambda: SMTP(handler, **kwargs), sock=sock,
            ssl=context if args.implicit_tls else None)
    print(sock.getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
