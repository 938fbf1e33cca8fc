"""Pieces shared by the FTP and the Telnet side of the simulated terminal."""

import os
import socket
import threading
import time


class EventLog:
    """One line per event, appended and flushed at once, so a test can read the exchange so far.

    The file is opened with O_APPEND: a reader may truncate it between checks and the next line
    still lands at the start instead of behind a hole.
    """

    def __init__(self, path, times=False):
        self._lock = threading.Lock()
        self._times = times
        self._fd = None
        if path:
            self._fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)

    def write(self, text):
        if self._fd is None:
            return
        # One command is one line, even when a client smuggles a bare CR or LF into it.
        text = text.replace("\r", "\\r").replace("\n", "\\n")
        if self._times:
            text = "%.6f %s" % (time.monotonic(), text)
        data = (text + "\n").encode("utf-8", "replace")
        with self._lock:
            os.write(self._fd, data)

    def close(self):
        with self._lock:
            if self._fd is not None:
                os.close(self._fd)
                self._fd = None


def address_family(host):
    return socket.getaddrinfo(host, None, socket.AF_UNSPEC, socket.SOCK_STREAM)[0][0]


def reserve_port(host, port):
    """A socket bound to (host, port) that never listens: the port number is ours and every
    connection to it is refused, like a terminal whose service is switched off or rebooting."""
    sock = socket.socket(address_family(host), socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((host, port))
    return sock
