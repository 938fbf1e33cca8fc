"""The bench's workspace: its temporary folders, and the terminals, networks and account it opened."""

import os
import shutil
import tempfile

from delayed_link import DelayedLink
from netns import HOST, LoopbackNetwork, NetNs, SharedNetwork
from servers import SERVER_TITLES, ServerAccount, Sim, server_version
from tables import log


class Workspace:
    """What the parts of the bench share: the options, the binaries, the folders, and everything
    that the bench has started, so that cleanup() ends it however the bench ends."""

    def __init__(self, args):
        self.args = args
        self.repo = os.path.realpath(args.repo)
        self.cli = os.path.join(os.path.realpath(args.build), "src", "cli", "tavorlin-cli")
        self.gui = os.path.join(os.path.realpath(args.build), "src", "gui", "tavorlin")
        self.tmp = tempfile.mkdtemp(prefix="tavorlin-bench-", dir=args.tmp)
        # The terminal's file system is the simulator's, not the PC's: kept in memory where there is
        # room, so that its writes do not queue with the PC's on the same disk.
        self.terminal_tmp = tempfile.mkdtemp(prefix="tavorlin-bench-terminal-", dir=args.terminal_tmp)
        self.sims = []
        self.leftovers = []
        self.networks = []
        self.use_netns = not args.shared_network and NetNs.available()
        self.delayed_links = self.use_netns and DelayedLink.available()
        self.server = "sim"  # the terminal of the cases now running: "sim", "vsftpd" or "proftpd"
        self.account = None  # the real servers' user, made when the first of them runs

    def use_server(self, kind):
        self.server = kind
        if kind == "sim" or self.account:
            return
        if not self.use_netns:
            raise RuntimeError("a real FTP server needs root and network namespaces of its own "
                               "(not with --shared-network)")
        # The servers drop to the user before they reach into the chroot: every folder up to it
        # must be open to others.
        os.chmod(self.terminal_tmp, 0o755)
        self.account = ServerAccount(os.path.join(self.terminal_tmp, "server-root"))

    def cleanup(self):
        for sim in self.sims:
            sim.stop()
        for network in list(self.networks):
            self.close_network(network)
        if self.account:
            self.account.remove()
        for folder in (self.tmp, self.terminal_tmp):
            if self.args.keep:
                log("kept %s" % folder)
            else:
                shutil.rmtree(folder, ignore_errors=True)

    def text_form(self, client):
        """How the terminal stores the INI files that a client sends as text: Tavorlin sends them
        in TYPE A, and proftpd keeps text in the Unix form (CR LF stored as LF); vsftpd and the
        simulator store the bytes as sent, and lftp and curl send in binary."""
        if client == "tavorlin" and self.server == "proftpd":
            return lambda data: data.replace(b"\r\n", b"\n")
        return None

    def start_sim(self, root, log_path=None, netns=None, host=HOST, extra=()):
        sim = Sim(self.repo, root, root.rstrip("/") + ".sim-stderr.txt", log_path, netns, host, extra)
        self.sims.append(sim)
        return sim

    def stop_sim(self, sim):
        sim.stop()
        self.sims.remove(sim)

    def open_network(self, delay_ms=None, folder=None):
        if delay_ms is not None:
            network = DelayedLink(folder, delay_ms)
        elif self.use_netns:
            network = LoopbackNetwork()
        else:
            network = SharedNetwork()
        self.networks.append(network)
        return network

    def close_network(self, network):
        network.close()
        self.networks.remove(network)


    def server_title(self):
        return SERVER_TITLES.get(self.server) or server_version(self.repo, self.server)
