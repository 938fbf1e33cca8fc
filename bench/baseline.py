"""The plain socket copy of a big case's file over the same link: the baseline of its ratio."""

import os
import select
import shutil
import subprocess
import time

from processes import SIM_START_TIMEOUT, end_process, run_bounded


class PlainCopies:
    """One plain copy per round of a big case, in network namespaces of its own like a client's run."""

    def plain_copy(self, case, index):
        """Seconds of one copy of the case's file, connect to the last byte stored."""
        folder = os.path.join(self.terminal_tmp, "plain-%s-%s-%d" % (self.server, case.key, index))
        work = os.path.join(self.tmp, "plain-%s-%s-%d" % (self.server, case.key, index))
        os.makedirs(folder)
        os.makedirs(work)
        name = case.project.companions[0]
        pc_file = os.path.join(case.project.folder, name)
        send = case.direction == "download"
        if send:
            terminal_file, client_file = os.path.join(folder, name), pc_file
        else:
            terminal_file, client_file = os.path.join(case.template, "fr0", "APP", name), \
                os.path.join(work, name)
        tool = os.path.join(self.repo, "bench", "plain_copy.py")
        direction = "send" if send else "fetch"
        network = self.open_network(case.delay_ms, os.path.join(self.tmp, os.path.basename(work) + "-link"))
        server = None
        try:
            netns = network.server
            server = subprocess.Popen(
                ["/usr/bin/python3", tool, "serve", direction, "--host", network.host, "--file", terminal_file],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, preexec_fn=netns.enter() if netns else None)
            ready, _, _ = select.select([server.stdout], [], [], SIM_START_TIMEOUT)
            line = server.stdout.readline() if ready else b""
            if not line.strip().isdigit():
                raise RuntimeError("the plain copy's receiving side did not start")
            out_path = os.path.join(work, "plain.txt")
            os.sync()
            with open(out_path, "wb") as out:
                code, timed_out = run_bounded(
                    ["/usr/bin/python3", tool, "copy", direction, "--host", network.host, "--port",
                     line.decode().strip(), "--file", client_file], stdout=out, env=dict(os.environ), cwd=work,
                    netns=network.client)
            with open(out_path, errors="replace") as f:
                text = f.read()
            if code != 0 or timed_out:
                raise RuntimeError("the plain copy of %s failed: %s" % (case.key, text[-2000:]))
            server.wait(SIM_START_TIMEOUT)
            stored = terminal_file if send else client_file
            if os.path.getsize(stored) != os.path.getsize(pc_file):
                raise RuntimeError("the plain copy of %s moved %d of %d bytes" % (
                    case.key, os.path.getsize(stored), os.path.getsize(pc_file)))
            return float(text.split()[-1])
        finally:
            if server:
                end_process(server, server.kill)
                server.stdout.close()
            self.close_network(network)
            shutil.rmtree(folder, ignore_errors=True)
            shutil.rmtree(work, ignore_errors=True)
