#!/usr/bin/python3
"""The plain socket copy: one file over one TCP connection, the most that the link can move.

Started twice per run, each in its own namespace of the run's network: `serve` on the terminal's
side, then `copy` on the PC's side, which prints the seconds from its connect to the last byte
stored (the receiver's file written and closed). A send reads the PC's file and the terminal's
side writes it; a fetch the other way round. The sender uses sendfile(2), the receiver large
reads, so the figure is the link's and the file systems', not this script's.
"""

import argparse
import os
import socket
import sys
import time

CHUNK = 1024 * 1024


def send_file(sock, path):
    with open(path, "rb") as f:
        sock.sendfile(f)
    sock.shutdown(socket.SHUT_WR)


def receive_file(sock, path):
    buffer = bytearray(CHUNK)
    view = memoryview(buffer)
    with open(path, "wb") as f:
        while True:
            got = sock.recv_into(buffer)
            if got == 0:
                break
            f.write(view[:got])


def serve(args):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.host, 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    listener.settimeout(args.timeout)
    sock, _ = listener.accept()
    sock.settimeout(args.timeout)
    with sock:
        if args.direction == "send":  # the PC sends: this side stores
            receive_file(sock, args.file)
            sock.sendall(b"k")  # the file is written: the sender's clock may stop
        else:
            send_file(sock, args.file)


def copy(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(args.timeout)
    start = time.monotonic()
    sock.connect((args.host, args.port))
    with sock:
        if args.direction == "send":
            send_file(sock, args.file)
            if sock.recv(1) != b"k":
                raise SystemExit("the receiving side did not confirm the file")
        else:
            receive_file(sock, args.file)
    print("%.6f" % (time.monotonic() - start), flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("role", choices=("serve", "copy"))
    p.add_argument("direction", choices=("send", "fetch"), help="send: PC to terminal")
    p.add_argument("--host", required=True)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--file", required=True, help="the file read (sender) or written (receiver)")
    p.add_argument("--timeout", type=float, default=60.0)
    args = p.parse_args()
    (serve if args.role == "serve" else copy)(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
