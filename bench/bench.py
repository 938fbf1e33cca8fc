#!/usr/bin/python3
"""Transfer speed and memory of tavorlin-cli against lftp and curl on a terminal.

The terminal is the simulated one (sim/zr_sim.py), or with --server a real FTP server from Debian
(vsftpd, proftpd) set up as one: a user whose login lands in /fr0/APP of a chroot that also holds
/fr0/ETC. Every run gets a fresh terminal on a fresh copy of the terminal's file system, in network
namespaces of its own: on their loopback, or for the cases with
a link delay two namespaces joined by a delayed link. The clients take turns run by run (tavorlin,
lftp, curl, tavorlin, ...), each run is checked for the right files with the right bytes, and each
case prints the median wall times, the ratios of each round's runs with their targets, the FTP
commands that each client sent and Tavorlin's peak resident memory; the delayed cases give the
round trips per file. Started by scripts/bench, which builds the Release binaries first.
"""

import argparse
import datetime
import os
import re
import signal
import subprocess
import sys
import time

from cases import CASES, DELAYS_MS, Case
from data import MB, make_big_project, make_old_terminal, make_small_project, place_project_on_terminal
from runs import CaseRuns
from servers import REAL_FTP_PORT, REAL_SERVER_RUNS, SERVERS, server_version
from tables import load_average, log, print_summary
from window import WindowFigures


class Bench(CaseRuns, WindowFigures):
    """The driver: makes the data of the chosen cases, runs them on every terminal chosen, then
    the window's figures, and prints the summary."""

    def prepare(self):
        log("preparing data: PC side in %s, terminal side in %s" % (self.tmp, self.terminal_tmp))
        a = self.args
        made = {}

        def once(key, make):  # each data set made only when a chosen case needs it
            if key not in made:
                made[key] = make()
            return made[key]

        data = os.path.join(self.terminal_tmp, "data")

        def small(n):
            return once(("pc", n), lambda: make_small_project(
                os.path.join(self.tmp, "data", "pc-%d" % n), n, 16))

        def old_terminal(n):
            root = os.path.join(data, "terminal-old-%d" % n)
            return root, once(("old", n), lambda: make_old_terminal(root, n))

        def holding(project, key):
            root = os.path.join(data, "terminal-" + key)
            once(("holding", key), lambda: place_project_on_terminal(project, root))
            return root

        def empty_terminal():
            root = os.path.join(data, "terminal-empty")
            once("empty", lambda: [os.makedirs(os.path.join(root, "fr0", d)) for d in ("APP", "ETC")])
            return root

        def big():
            return once("big", lambda: make_big_project(os.path.join(self.tmp, "data", "pc-big"),
                                                        a.big_mb * MB))

        def send_with_old(key, n, **targets):
            root, names = old_terminal(n)
            return Case(key, "send %d files of 1 KB + 16 INI files (terminal holds %d old files)" % (n, n),
                        "download", small(n), root, old_files=names, **targets)

        def fetch(key, n, **targets):
            project = small(n)
            return Case(key, "fetch %d files of 1 KB + 16 INI files" % n, "upload", project,
                        holding(project, "small-%d" % n), **targets)

        def delayed(key, direction, delay_ms):
            n = a.delay_files
            project = small(n)
            if direction == "download":
                title, template = "send %d files of 1 KB + 16 INI files" % n, empty_terminal()
            else:
                title, template = "fetch %d files of 1 KB + 16 INI files" % n, holding(project, "small-%d" % n)
            old = []
            if a.parallel and direction == "download":
                # As the sessions compete in practice: the new project onto the old one.
                template, old = old_terminal(n)
                title += " (terminal holds %d old files)" % n
            # With several sessions each, the delayed link is where they must gain most.
            targets = {"lftp": 0.7, "curl": 0.7} if a.parallel else None
            return Case(key, "%s, link delay %d ms each way" % (title, delay_ms), direction, project,
                        template, delay_ms=delay_ms, old_files=old, ratio_targets=targets)

        many = {"ratio_targets": {"lftp": 0.8, "curl": 1.0}, "rss_target_mb": 18}
        # One entry per case, in the order they run: (key, how its case is made).
        makers = [
            ("send-small", lambda: send_with_old("send-small", a.files, rss_target_mb=16)),
            ("fetch-small", lambda: fetch("fetch-small", a.files, rss_target_mb=16)),
            ("send-many", lambda: send_with_old("send-many", a.many_files, **many)),
            ("fetch-many", lambda: fetch("fetch-many", a.many_files, **many)),
            ("send-big", lambda: Case("send-big", "send one companion file of %d MB" % a.big_mb,
                                      "download", big(), empty_terminal(), big=True, rss_target_mb=64)),
            ("fetch-big", lambda: Case("fetch-big", "fetch one companion file of %d MB" % a.big_mb,
                                       "upload", big(), holding(big(), "big"), big=True, rss_target_mb=64)),
        ]
        for delay in DELAYS_MS:
            for direction, verb in (("download", "send"), ("upload", "fetch")):
                key = "%s-delay%d" % (verb, delay)
                makers.append((key, lambda key=key, direction=direction, delay=delay:
                               delayed(key, direction, delay)))
        assert [k for k, _ in makers] == list(CASES)
        chosen = [(k, m) for k, m in makers if not a.cases or k in a.cases]
        if not self.delayed_links:
            skipped = [k for k, _ in chosen if "delay" in k]
            if skipped:
                log("leaving out %s: the delayed link needs root, ip, vde_switch and wirefilter"
                    % ", ".join(skipped))
            chosen = [(k, m) for k, m in chosen if "delay" not in k]
        cases = [make() for _, make in chosen]
        # The start-up figure and the window's download use the small project; the window's
        # download sends it onto the terminal of old files.
        self.small = small(a.files)
        if not a.no_window:
            self.old_root = old_terminal(a.files)[0]
        os.sync()
        return cases

    def run(self):
        started = time.monotonic()
        versions = []
        for command in (["lftp", "--version"], ["curl", "--version"]):
            out = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout
            match = re.search(r"(\d+\.\d+(\.\d+)?)", out.decode(errors="replace").splitlines()[0])
            versions.append("%s %s" % (command[0], match.group(1) if match else "?"))
        log("Tavorlin benchmark, %s, %d cores (nproc), load %s, %d timed runs per client and case"
            % (datetime.date.today().isoformat(), os.cpu_count(), load_average(), self.args.runs))
        log("clients: %s --no-restart%s; %s (no FEAT, AUTH, MDTM, MFMT, SITE UTIME, SIZE); %s "
            "(no SIZE before RETR); all in active mode (PORT), one process for all files"
            % (self.cli, "" if self.args.backup else " --no-backup", versions[0], versions[1]))
        if self.use_netns:
            log("each run in network namespaces of its own: on their loopback 127.0.0.1, or for a "
                "link delay two namespaces joined by vde_switch and wirefilter")
        else:
            log("all runs share one network stack (not root, or --shared-network): closed data "
                "connections pile up in TIME_WAIT and later runs may be slower")
        log("ratios: the median of the ratios of the rounds, each round one run of every client")
        if self.args.parallel:
            log("parallel: tavorlin-cli --connections %d, lftp mirror --parallel=%d (mirror -R --delete "
                "for the sends), curl --parallel --parallel-max %d"
                % ((self.args.parallel,) * 3))
        servers = SERVERS if self.args.server == "all" else (self.args.server,)
        for kind in servers:
            if kind != "sim":
                log("%s: %s, on port %d of the run's namespace, as a terminal: a user of its own whose "
                    "login lands in /fr0/APP of a chroot that also holds /fr0/ETC, active mode only; no "
                    "Telnet restart (every client leaves it out)"
                    % (kind, server_version(self.repo, kind), REAL_FTP_PORT))
        transfers = not self.args.cases or any(c != "settings" for c in self.args.cases)
        # --case window alone: the window's figures without a transfer case before them.
        window_only = bool(self.args.cases) and all(c in ("window", "settings") for c in self.args.cases)
        summaries = []
        startup = window = None
        if transfers:
            cases = self.prepare()
            for kind in () if window_only else servers:
                self.use_server(kind)
                log()
                log("==== terminal: %s ====" % self.server_title())
                summaries.append((self.server_title(), [(case, self.run_case(case), kind) for case in cases]))
            # The window's figures need the simulator's Telnet and clock.
            self.use_server("sim")
            if "sim" in servers:
                startup = None if self.args.no_startup else self.startup()
                window = None if self.args.no_window else self.window_download()
        settings = self.settings() if not self.args.cases or "settings" in self.args.cases else None
        print_summary(summaries, self.args.runs, self.args.files, startup, window, settings)
        log()
        log("bench took %.0f s, load at the end %s" % (time.monotonic() - started, load_average()))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.realpath(__file__))
    p.add_argument("--repo", default=os.path.dirname(here), help="the source tree (for sim/)")
    p.add_argument("--build", default=os.path.join(os.path.dirname(here), "build", "bench"),
                   help="the Release build folder")
    p.add_argument("--server", choices=SERVERS + ("all",), default="sim",
                   help="the terminal: the simulator (default), vsftpd or proftpd set up as a terminal, "
                        "or all three in turn")
    p.add_argument("--runs", type=int, default=None,
                   help="timed runs per client and case (default 9 on the simulator alone, %d on a "
                        "real server or with --server all)" % REAL_SERVER_RUNS)
    p.add_argument("--quick", action="store_true",
                   help="3 runs, a 64 MB file, 300 small files, 3000 many, 30 with a delay")
    p.add_argument("--files", type=int, default=1000,
                   help="small files of the project of send-small and fetch-small (default 1000)")
    p.add_argument("--many-files", type=int, default=10000,
                   help="small files of send-many and fetch-many (default 10000)")
    p.add_argument("--parallel", type=int, default=0, metavar="N",
                   help="every client with N FTP sessions at once: tavorlin-cli --connections N, lftp "
                        "mirror --parallel=N, curl --parallel --parallel-max N; the delayed cases then "
                        "send onto a terminal of old files, with the target 0.7 of each other client")
    p.add_argument("--delay-files", type=int, default=100,
                   help="small files of the cases with a link delay (default 100)")
    p.add_argument("--big-mb", type=int, default=256, help="size of the companion file (default 256)")
    p.add_argument("--case", dest="cases", action="append", default=[],
                   choices=CASES + ("settings", "window"),
                   help="run only this case (repeatable); window: only the window's figures")
    p.add_argument("--no-startup", action="store_true", help="leave out the start-up figure")
    p.add_argument("--no-window", action="store_true",
                   help="leave out the window's download beside tavorlin-cli's")
    p.add_argument("--window-display", choices=("offscreen", "xvfb", "both"), default="both",
                   help="where the window's download runs: offscreen, on a virtual X display "
                        "(Xvfb), or both in turn (default)")
    p.add_argument("--backup", action="store_true",
                   help="Tavorlin's downloads take their backup of the terminal first (the default of "
                        "the program; left out otherwise, as the other clients take none)")
    p.add_argument("--pipelining", choices=("auto", "on", "off"),
                   help="Tavorlin's FtpPipelining setting (default: the program's own, auto)")
    p.add_argument("--shared-network", action="store_true",
                   help="run every client in this network namespace rather than one of its own per "
                        "run (the default for root)")
    p.add_argument("--tmp", default=None,
                   help="where the PC side's temporary folder goes (default: $TMPDIR, else /tmp)")
    p.add_argument("--terminal-tmp", default=None,
                   help="where the terminal's file systems go (default: /dev/shm when it has room, "
                        "else as --tmp)")
    p.add_argument("--keep", action="store_true", help="keep the temporary folders")
    args = p.parse_args()
    if args.runs is None:
        args.runs = 9 if args.server == "sim" else REAL_SERVER_RUNS
    if args.quick:
        args.runs = min(args.runs, 3)
        args.big_mb = min(args.big_mb, 64)
        args.files = min(args.files, 300)
        args.many_files = min(args.many_files, 3000)
        args.delay_files = min(args.delay_files, 30)
    if min(args.runs, args.files, args.many_files, args.delay_files, args.big_mb) < 1:
        p.error("--runs, --files, --many-files, --delay-files and --big-mb must be at least 1")
    if not 0 <= args.parallel <= 8:
        p.error("--parallel takes a number from 1 to 8")

    if args.terminal_tmp is None:
        args.terminal_tmp = args.tmp
        if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK):
            st = os.statvfs("/dev/shm")
            # the big file's image and one run's copy of it, with room to spare
            if st.f_bavail * st.f_frsize > 4 * args.big_mb * MB + 256 * MB:
                args.terminal_tmp = "/dev/shm"
    bench = Bench(args)
    # SIGTERM and SIGHUP end it like Ctrl-C: the simulators stop and the temporary folder goes.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    try:
        bench.run()
    except KeyboardInterrupt:
        log("interrupted")
        return 130
    except (RuntimeError, subprocess.TimeoutExpired) as e:
        log("bench failed: %s" % e)
        return 1
    finally:
        bench.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
