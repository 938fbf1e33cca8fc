"""The delayed link: two namespaces joined by a user-space line that holds every frame a while."""

import os
import shutil
import subprocess
import time

from netns import NetNs
from processes import SIM_START_TIMEOUT, end_process


class DelayedLink:
    """Simulator and client in namespaces of their own, joined by a link with a delay each way.

    The kernel here has no netem, so the link is in user space: a tap device in each namespace,
    each on a VDE switch of its own, and wirefilter between the two switches holding every frame
    for `delay_ms` in either direction. Every process ends when its stdin closes.
    """

    SERVER = "10.250.0.1"
    CLIENT = "10.250.0.2"
    host = SERVER

    def __init__(self, folder, delay_ms):
        self.folder = folder
        self.processes = []
        self.server = NetNs()
        self.client = None
        try:
            self.client = NetNs()
            os.makedirs(folder)
            switches = []
            for side, netns, address in (("s", self.server, self.SERVER), ("c", self.client, self.CLIENT)):
                sock = os.path.join(folder, "switch-" + side)
                tap = "tav%s%d" % (side, NetNs._count)
                self._start(["vde_switch", "--sock", sock, "--tap", tap], netns)
                switches.append((sock, tap, netns, address))
            for sock, _, _, _ in switches:
                self._wait_for(os.path.join(sock, "ctl"))
            self._start(["wirefilter", "--vde-plug", "%s:%s" % (switches[0][0], switches[1][0]),
                         "--delay", str(delay_ms)], None)
            for _, tap, netns, address in switches:
                self._wait_for_tap(netns, tap)
                netns.ip("addr", "add", address + "/24", "dev", tap)
                netns.ip("link", "set", tap, "up")
        except BaseException:
            self.close()
            raise

    def _start(self, command, netns):
        log_file = open(os.path.join(self.folder, os.path.basename(command[0]) + ".log"), "ab")
        with log_file:
            self.processes.append(subprocess.Popen(
                command, stdin=subprocess.PIPE, stdout=log_file, stderr=subprocess.STDOUT,
                preexec_fn=netns.enter() if netns else None))

    def _wait_for(self, path):
        deadline = time.monotonic() + SIM_START_TIMEOUT
        while not os.path.exists(path):
            if time.monotonic() > deadline or any(p.poll() is not None for p in self.processes):
                raise RuntimeError("the delayed link did not start (see %s)" % self.folder)
            time.sleep(0.01)

    def _wait_for_tap(self, netns, tap):
        deadline = time.monotonic() + SIM_START_TIMEOUT
        while subprocess.run(["ip", "-n", netns.name, "link", "show", tap], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL).returncode != 0:
            if time.monotonic() > deadline:
                raise RuntimeError("the delayed link's tap %s did not appear" % tap)
            time.sleep(0.01)

    @staticmethod
    def available():
        return NetNs.available() and all(shutil.which(p) for p in ("vde_switch", "wirefilter"))

    def close(self):
        for process in reversed(self.processes):
            end_process(process, process.kill)
        self.processes = []
        for netns in (self.server, self.client):
            if netns:
                netns.delete()
