#!/usr/bin/python3
"""Loopback FTP server for the updater tests: anonymous, read-only, over a folder the test made.

Prints "PORT <n>" once listening on 127.0.0.1 and ends when its standard input closes.
Hostile modes:
  --drop-after N       a download breaks (426) after N bytes of one RETR
  --drop-always        every RETR breaks, resumed ones too (else only the first)
  --drop-only NAME     only RETRs of that file break
  --stall              RETR answers 150 and never sends a byte
  --stall-only NAME    only RETRs of that file stall (implies --stall)
  --extra-entries N    N made-up file lines appended to every listing
  --extra-name-len L   length of those made-up names (default 12)
  --hostile-names      listings also hold "..", ".", "/etc/x", "a/../b" and "a\\b"
  --list-size NAME=S   the listing claims size S for NAME
  --port N             listens on that port (default: a free one)
  --tls CERT           offers TLS with a new self-signed certificate for 127.0.0.1, written to CERT
"""
import argparse
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler, _FileReadWriteError
from pyftpdlib.servers import FTPServer

args = None
drops_done = 0


def file_line(name, size):
    return ("-rw-r--r--   1 owner    group    %12d Jan 01 00:00 %s\r\n" % (size, name)).encode("utf8", "surrogateescape")


class TestFS(AbstractedFS):
    def format_list(self, basedir, listing, ignore_err=True):
        for line in super().format_list(basedir, listing, ignore_err):
            name = line.decode("utf8", "surrogateescape").rstrip("\r\n").split(None, 8)[-1]
            if name in args.list_size:
                yield file_line(name, args.list_size[name])
            else:
                yield line
        if args.hostile_names:
            for name in ("..", ".", "/etc/x", "a/../b", "a\\b"):
                yield file_line(name, 5)
        for i in range(args.extra_entries):
            yield file_line(("x%d" % i).ljust(args.extra_name_len, "x"), 10)


class DroppingProducer:
    def __init__(self, inner, limit):
        self.inner = inner
        self.left = limit

    def more(self):
        if self.left <= 0:
            raise _FileReadWriteError(OSError(5, "dropped on purpose"))
        data = self.inner.more()
        data = data[: self.left]
        self.left -= len(data)
        return data


class HostileModes:
    abstracted_fs = TestFS
    use_sendfile = False

    def push_dtp_data(self, data, isproducer=False, file=None, cmd=None):
        global drops_done
        base = os.path.basename(getattr(file, "name", "")) if file is not None else None
        if cmd == "RETR" and (args.stall or (args.stall_only is not None and base == args.stall_only)):
            self.respond("150 File status okay. About to open data connection.")
            return
        if (cmd == "RETR" and args.drop_after is not None and (args.drop_only is None or base == args.drop_only)
                and (args.drop_always or drops_done == 0)):
            drops_done += 1
            data = DroppingProducer(data, args.drop_after)
        super().push_dtp_data(data, isproducer, file, cmd)


class TestHandler(HostileModes, FTPHandler):
    pass


class TestTlsHandler(HostileModes, TLS_FTPHandler):
    pass


def write_certificate(path):
    import datetime
    import ipaddress
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")])
    now = datetime.datetime.utcnow()
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=2))
            .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), False)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), True)
            .sign(key, hashes.SHA256()))
    with open(path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


def size_pair(text):
    name, size = text.rsplit("=", 1)
    return name, int(size)


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--drop-after", type=int)
    parser.add_argument("--drop-always", action="store_true")
    parser.add_argument("--drop-only")
    parser.add_argument("--stall", action="store_true")
    parser.add_argument("--stall-only")
    parser.add_argument("--extra-entries", type=int, default=0)
    parser.add_argument("--extra-name-len", type=int, default=12)
    parser.add_argument("--hostile-names", action="store_true")
    parser.add_argument("--list-size", type=size_pair, action="append", default=[])
    parser.add_argument("--tls")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    args.list_size = dict(args.list_size)

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(os.path.abspath(args.root), perm="elr")
    handler = TestHandler
    if args.tls:
        write_certificate(args.tls)
        handler = TestTlsHandler
        handler.certfile = args.tls
    handler.authorizer = authorizer
    handler.auth_failed_timeout = 0  # a refused login answers at once
    server = FTPServer(("127.0.0.1", args.port), handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    import logging
    logging.basicConfig(level=logging.ERROR)
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
