"""The networks of the runs: a namespace of a run's own, or this process's shared loopback."""

import ctypes
import os
import shutil
import subprocess

HOST = "127.0.0.1"


class NetNs:
    """A network namespace of its own for one run, with only its loopback.

    Each run opens and closes a thousand data connections, and every closed one waits in TIME_WAIT
    for a minute; in one shared network stack they pile up to tens of thousands over a bench, and
    the kernel's search for a free port then makes each later run slower than the one before.
    """

    CLONE_NEWNET = 0x40000000
    _libc = None
    _count = 0

    def __init__(self):
        NetNs._count += 1
        self.name = "tavorlin-bench-%d-%d" % (os.getpid(), NetNs._count)
        subprocess.run(["ip", "netns", "add", self.name], check=True)
        self.path = "/run/netns/" + self.name
        try:
            subprocess.run(["ip", "-n", self.name, "link", "set", "lo", "up"], check=True)
        except subprocess.CalledProcessError:
            self.delete()
            raise

    @staticmethod
    def available():
        if os.geteuid() != 0 or shutil.which("ip") is None:
            return False
        try:
            NetNs().delete()
            return True
        except (OSError, subprocess.CalledProcessError):
            return False

    def enter(self):
        """For Popen's preexec_fn: the child joins the namespace before it runs the program."""
        if NetNs._libc is None:
            NetNs._libc = ctypes.CDLL(None, use_errno=True)
        libc = NetNs._libc
        path = self.path

        def join():
            fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
            try:
                if libc.setns(fd, NetNs.CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), "setns")
            finally:
                os.close(fd)
        return join

    def delete(self):
        subprocess.run(["ip", "netns", "delete", self.name], stderr=subprocess.DEVNULL)

    def ip(self, *args):
        subprocess.run(["ip", "-n", self.name] + list(args), check=True)


class SharedNetwork:
    """Simulator and client in this process's own network stack, on its loopback."""

    host = HOST
    server = None
    client = None

    def close(self):
        pass


class LoopbackNetwork(SharedNetwork):
    """Simulator and client in one fresh namespace, on its loopback."""

    def __init__(self):
        self.server = self.client = NetNs()

    def close(self):
        self.server.delete()
