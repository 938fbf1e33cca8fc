#!/usr/bin/python3
"""Cuts downloads at random moments and looks at what the terminal holds afterwards.

Each trial puts an old project on a fresh simulated terminal, starts `tavorlin-cli download` of a new
one (with --staged or without), and at a random moment between the download's first and last FTP
command either kills the simulator (a terminal that loses power) or resets its FTP connections (a
pulled cable; SIGUSR1). Then it compares the terminal's files, byte for byte, with the old and the new
project; the temporary files of a staged download (~TVxxxxx.TMP) are left out of the comparison and
counted. A staged cut whose terminal holds neither project whole must have fallen inside the swap
(from the first DELE or RNTO of a project name to the reply of the last RNTO); one that did not makes
the script exit with 1.

It also measures, on uncut downloads, the swap's duration against the whole download's (medians).

Only loopback is used. Example:
    tests/tools/staged_cuts.py --cli build/release/src/cli/tavorlin-cli --cuts 100 --kind both
"""

import argparse
import hashlib
import json
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SIM = os.path.join(HERE, "..", "..", "sim", "zr_sim.py")
TEMPORARY = re.compile(r"^~TV[0-9A-F]{5}\.TMP$", re.IGNORECASE)
PASSWORD = "secret"


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class SwapTooEarly(Exception):
    pass


class Projects:
    """The old project (on the terminal before each trial) and the new one (sent), with the digests
    of what the terminal holds after either: {"APP/NAME": sha256, "ETC/NAME": sha256}."""

    def __init__(self, base, kind, files, rng):
        self.kind = kind
        self.master = os.path.join(base, "master-" + kind)
        self.local = os.path.join(base, "local-" + kind)
        old, new = {}, {}
        if kind == "small":
            for i in range(files):
                name = "F%04d.BIN" % i
                old["APP/" + name] = rng.randbytes(1024)
                new["APP/" + name] = rng.randbytes(1024)
        else:
            # Written in pieces: 50 MB of random bytes need not be held twice.
            big_old = os.path.join(self.master, "fr0", "APP", "BIG.BIN")
            big_new = os.path.join(self.local, "Line1", "BIG.BIN")
            for path in (big_old, big_new):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    for _ in range(50):
                        f.write(rng.randbytes(1 << 20))
        old["APP/Line1.ipp"] = b"old project\r\n"
        new["APP/Line1.ipp"] = b"new project\r\n"
        old["ETC/LINE1.INI"] = b"[Old]\r\nKey=1\r\n"
        new["ETC/LINE1.INI"] = b"[New]\r\nKey=2\r\n"
        for key, data in old.items():
            write(os.path.join(self.master, "fr0", key), data)
        for key, data in new.items():
            if key == "APP/Line1.ipp":
                write(os.path.join(self.local, "Line1.ipp"), data)
            else:
                write(os.path.join(self.local, "Line1", key.split("/", 1)[1]), data)
        # A file of the terminal's own that no download touches.
        write(os.path.join(self.master, "fr0", "ETC", "SYSTEM.INI"), b"[System]\r\n")
        self.old = self.terminal_files(self.master)[0]
        self.new = {k: hashlib.sha256(v).hexdigest() for k, v in new.items()}
        if kind == "big":
            self.new["APP/BIG.BIN"] = digest(os.path.join(self.local, "Line1", "BIG.BIN"))
        self.new["ETC/SYSTEM.INI"] = self.old["ETC/SYSTEM.INI"]
        self.project = os.path.join(self.local, "Line1.ipp")

    @staticmethod
    def terminal_files(root):
        files, temporary = {}, 0
        for folder in ("APP", "ETC"):
            path = os.path.join(root, "fr0", folder)
            for name in sorted(os.listdir(path)):
                if TEMPORARY.match(name):
                    temporary += 1
                    continue
                files[folder + "/" + name] = digest(os.path.join(path, name))
        return files, temporary


class Trial:
    """One simulated terminal with the old project, and one download to it."""

    def __init__(self, projects, base, cli, staged):
        self.projects = projects
        self.dir = tempfile.mkdtemp(prefix="trial-", dir=base)
        self.root = os.path.join(self.dir, "root")
        shutil.copytree(projects.master, self.root)
        self.log = os.path.join(self.dir, "sim.log")
        ready = os.path.join(self.dir, "ready")
        self.sim = subprocess.Popen(
            ["/usr/bin/python3", SIM, "--root", self.root, "--host", "127.0.0.1", "--ready-file", ready,
             "--log", self.log, "--log-times", "--password", PASSWORD, "--stdin-ignore"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while not os.path.exists(ready):
            if time.monotonic() > deadline or self.sim.poll() is not None:
                raise RuntimeError("the simulator did not start")
            time.sleep(0.02)
        with open(ready) as f:
            ports = dict(part.split("=") for part in f.read().split())
        config = os.path.join(self.dir, "config", "Tavorlin", "Tavorlin.ini")
        write(config, ("[General]\nIdxHMI=0\n[Config]\nFtpPort=%s\nTelnetPort=%s\nFtpConnectTimeout=5\n"
                       "FtpTimeout=30\n" % (ports["ftp"], ports["telnet"])).encode())
        self.env = dict(os.environ, XDG_CONFIG_HOME=os.path.dirname(os.path.dirname(config)),
                        XDG_DATA_HOME=os.path.join(self.dir, "data"), TAVORLIN_PASSWORD=PASSWORD,
                        ASAN_OPTIONS="detect_leaks=0")
        self.args = [cli, "download", "--project", projects.project, "--terminal", "127.0.0.1", "--login",
                     "default", "--yes", "--no-restart", "--no-backup", "--json"]
        if staged:
            self.args.append("--staged")
        self.cli = None
        self.started = None

    def start(self):
        self.started = time.monotonic()
        self.cli = subprocess.Popen(self.args, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)

    def wait_for_first_command(self, timeout=60):
        """The moment the terminal's log shows the download's first command (polled)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.log) and self.commands():
                return time.monotonic()
            time.sleep(0.0005)
        raise RuntimeError("the download sent no command")

    def finish(self, timeout=300):
        out, _ = self.cli.communicate(timeout=timeout)
        self.stop_sim()
        answer = None
        for line in out.decode("utf-8", "replace").splitlines():
            try:
                value = json.loads(line)
            except ValueError:
                continue
            if isinstance(value, dict) and "terminal" in value:
                answer = value
        return self.cli.returncode, answer

    def stop_sim(self):
        if self.sim.poll() is None:
            self.sim.send_signal(signal.SIGTERM)
            try:
                self.sim.wait(10)
            except subprocess.TimeoutExpired:
                self.sim.kill()
                self.sim.wait()

    def commands(self):
        """(time, command line) of every FTP command the terminal received."""
        lines = []
        with open(self.log, encoding="utf-8", errors="replace") as f:
            for line in f:
                stamp, _, text = line.rstrip("\n").partition(" ")
                if text.startswith("FTP ") and text.split(" ")[1] not in ("LOGIN", "DISCONNECT", "CUT", "FULL",
                                                                          "DROPPED"):
                    lines.append((float(stamp), text[4:]))
        return lines

    def inside_swap(self):
        """Whether the log shows the swap begun and its last RNTO not yet answered: a command after it
        was read only once its reply had gone (a batch of renames is answered whole before anything else
        goes)."""
        commands = [text for _, text in self.commands()]
        touches = [i for i, text in enumerate(commands)
                   if (text.startswith("DELE ") or text.startswith("RNTO "))
                   and not TEMPORARY.match(text.split(" ", 1)[1])]
        if not touches:
            return False
        # A project's name touched while files were still being sent is no swap: it fails the run.
        last_send = max((i for i, text in enumerate(commands) if text.startswith("STOR ")), default=-1)
        if touches[0] < last_send:
            raise SwapTooEarly("%s came before %s" % (commands[touches[0]], commands[last_send]))
        last_rename = max((i for i in touches if commands[i].startswith("RNTO ")), default=-1)
        expected = len(self.projects.new) - 1  # SYSTEM.INI is not sent
        renames = sum(1 for i in touches if commands[i].startswith("RNTO "))
        return not (renames >= expected and last_rename + 1 < len(commands))

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def window(projects, base, cli, staged, tries=3):
    """The span of the FTP commands of an uncut download, from the CLI's start, and its JSON answer.
    A machine busy enough to time a download out gets another try or two."""
    for attempt in range(tries):
        try:
            return uncut(projects, base, cli, staged)
        except DownloadFailed as failure:
            if attempt + 1 == tries:
                raise
            print("  (an uncut download failed, tried again: %s)" % failure, flush=True)


class DownloadFailed(Exception):
    pass


def uncut(projects, base, cli, staged):
    trial = Trial(projects, base, cli, staged)
    try:
        trial.start()
        code, answer = trial.finish()
        if code != 0 or answer is None:
            raise DownloadFailed("exit %d: %s" % (code, answer.get("result") if answer else None))
        if Projects.terminal_files(trial.root) != (projects.new, 0):
            raise RuntimeError("an uncut download left the terminal without the new project")
        if staged:
            trial.inside_swap()  # raises where the old project was touched before the last send
        times = [t for t, _ in trial.commands()]
        return times[0] - trial.started, times[-1] - trial.started, answer
    finally:
        trial.cleanup()


def run_cuts(projects, base, cli, staged, cuts, rng):
    """Each cut comes at a moment drawn from the span of an uncut download run right before it, from
    the first command on: a machine that is busier at one time than another moves both alike."""
    results = []
    spans = []
    for n in range(cuts):
        first, last, _ = window(projects, base, cli, staged)
        spans.append(last - first)
        trial = Trial(projects, base, cli, staged)
        how = "kill" if n % 2 == 0 else "drop"
        try:
            trial.start()
            delay = rng.uniform(0.0, last - first)
            begun = trial.wait_for_first_command()
            time.sleep(max(0.0, begun + delay - time.monotonic()))
            if how == "kill":
                trial.sim.kill()
                trial.sim.wait()
            else:
                trial.sim.send_signal(signal.SIGUSR1)
            code, answer = trial.finish()
            files, temporary = Projects.terminal_files(trial.root)
            held = "old" if files == projects.old else "new" if files == projects.new else "half"
            results.append({"how": how, "delay": delay, "held": held, "temporary": temporary,
                            "inSwap": staged and trial.inside_swap(), "exit": code,
                            "result": answer.get("result") if answer else None})
        finally:
            trial.cleanup()
    return results, statistics.median(spans)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--cli", required=True, help="the tavorlin-cli to run")
    p.add_argument("--cuts", type=int, default=100,
                   help="cut downloads per kind and mode (default 100; 0: the medians alone)")
    p.add_argument("--kind", choices=("small", "big", "both"), default="small",
                   help="small: 1,000 files of 1 KB (see --files); big: one file of 50 MB")
    p.add_argument("--files", type=int, default=1000, help="files of 1 KB in the small project")
    p.add_argument("--mode", choices=("staged", "plain", "both"), default="both")
    p.add_argument("--medians", type=int, default=5, help="uncut staged downloads for the medians")
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--json-out", help="write every trial's result to this file")
    args = p.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    base = tempfile.mkdtemp(prefix="staged-cuts-")
    report = {"seed": seed, "kinds": {}}
    failed = False
    try:
        for kind in (("small", "big") if args.kind == "both" else (args.kind,)):
            projects = Projects(base, kind, args.files, rng)
            label = "%d files of 1 KB" % args.files if kind == "small" else "1 file of 50 MB"
            entry = report["kinds"].setdefault(label, {})
            swaps, wholes, plains = [], [], []
            for _ in range(max(1, args.medians)):
                first, last, answer = window(projects, base, args.cli, True)
                swaps.append(answer["swapSeconds"])
                wholes.append(answer["seconds"])
            for _ in range(max(1, args.medians)):
                plains.append(window(projects, base, args.cli, False)[2]["seconds"])
            entry["medianSwapSeconds"] = statistics.median(swaps)
            entry["medianStagedSeconds"] = statistics.median(wholes)
            entry["medianPlainSeconds"] = statistics.median(plains)
            # The share within each run: a machine that others load slows a whole run alike.
            entry["medianSwapShare"] = statistics.median(s / w for s, w in zip(swaps, wholes))
            entry["runs"] = {"swapSeconds": swaps, "stagedSeconds": wholes, "plainSeconds": plains}
            print("%s: swap %.3f s of a staged download of %.3f s (medians of %d; the swap's share of each "
                  "run, median: %.0f %%; a plain download: %.3f s)"
                  % (label, entry["medianSwapSeconds"], entry["medianStagedSeconds"], len(swaps),
                     100 * entry["medianSwapShare"], entry["medianPlainSeconds"]), flush=True)
            modes = (True, False) if args.mode == "both" else (args.mode == "staged",)
            for staged in modes if args.cuts > 0 else ():
                results, span = run_cuts(projects, base, args.cli, staged, args.cuts, rng)
                mode = "staged" if staged else "plain"
                count = lambda **kw: sum(1 for r in results if all(r[k] == v for k, v in kw.items()))
                summary = {
                    "cuts": len(results),
                    "old": count(held="old"), "new": count(held="new"), "half": count(held="half"),
                    "inSwap": count(inSwap=True), "halfInSwap": count(held="half", inSwap=True),
                    "halfOutsideSwap": count(held="half", inSwap=False),
                    "withTemporaryFiles": sum(1 for r in results if r["temporary"] > 0),
                    "kills": count(how="kill"), "drops": count(how="drop"),
                    "window": span,
                }
                entry[mode] = {"summary": summary, "trials": results}
                print("  %s, %d cuts (%d killed, %d dropped) within the first %.2f s after the first command "
                      "(median span): old %d, new %d, "
                      "half-written %d; inside the swap %d (half-written there %d); half-written outside "
                      "the swap %d; temporary files left after %d"
                      % (mode, summary["cuts"], summary["kills"], summary["drops"], span,
                         summary["old"], summary["new"], summary["half"], summary["inSwap"],
                         summary["halfInSwap"], summary["halfOutsideSwap"], summary["withTemporaryFiles"]),
                      flush=True)
                if staged and summary["halfOutsideSwap"] > 0:
                    failed = True
    finally:
        shutil.rmtree(base, ignore_errors=True)
    print("seed %d" % seed)
    if args.json_out:
        with open(args.json_out, "w") as f:
            json.dump(report, f, indent=1)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
