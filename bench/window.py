"""The window's figures: its start-up, its download beside tavorlin-cli's, and long settings."""

import os
import re
import shutil
import statistics
import subprocess
import time

from data import copy_tree, describe_difference, tree_of
from netns import HOST
from processes import run_bounded
from servers import LOGIN, PASSWORD
from tables import log
from workspace import Workspace

SETTINGS_COUNTS = (0, 1000, 10000)


class WindowFigures(Workspace):
    """The window's own figures, beside the command line's where it has one."""

    # --- start-up -------------------------------------------------------------------------

    def launch_window(self, config_home, timeout):
        """Runs the window with TAVORLIN_EXIT_WHEN_SHOWN=1 on a settings folder: the seconds from the
        launch until it says it is shown ("shown", None if it never does), the time inside main()
        that it reports ("own"), from the launch until it has ended ("closed"), and its status."""
        env = dict(os.environ, XDG_CONFIG_HOME=config_home, QT_QPA_PLATFORM="offscreen",
                   TAVORLIN_EXIT_WHEN_SHOWN="1")
        env.pop("DISPLAY", None)
        start = time.monotonic()
        process = subprocess.Popen([self.gui], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, env=env)
        result = {"shown": None, "own": None}
        for raw in process.stdout:
            match = re.match(rb"shown after (\d+(?:\.\d+)?) ms", raw)
            if match:
                result["shown"] = time.monotonic() - start
                result["own"] = float(match.group(1)) / 1000
                break
        process.stdout.close()
        result["code"] = process.wait(timeout)
        result["closed"] = time.monotonic() - start
        return result

    def startup(self):
        log()
        log("== start-up: window with 11 stored terminals, the first the simulated terminal ==")
        root = os.path.join(self.terminal_tmp, "startup-terminal")
        os.makedirs(os.path.join(root, "fr0", "APP"))
        figures = []
        inner = []
        for i in range(self.args.runs + 1):
            log_path = os.path.join(self.tmp, "startup.log")
            if os.path.exists(log_path):
                os.remove(log_path)
            sim = self.start_sim(root, log_path)
            try:
                config_home = os.path.join(self.tmp, "startup-config-%d" % i)
                os.makedirs(os.path.join(config_home, "Tavorlin"))
                lines = ["[General]", "IdxProgHMI=1", "ProgHmi0=%s" % self.small.file, "IdxHMI=11"]
                # Only the first is checked at start-up; nothing listens on the others.
                for t in range(11):
                    lines += ["Hmi%d=127.0.0.%d" % (t, t + 1), "Login%d=%s" % (t, LOGIN),
                              "PW%d=%s" % (t, PASSWORD)]
                lines += ["ProjectPath=%s/" % os.path.dirname(self.small.file), "",
                          "[Config]", "FtpPort=%d" % sim.ftp_port, "TelnetPort=%d" % sim.telnet_port]
                with open(os.path.join(config_home, "Tavorlin", "Tavorlin.ini"), "w") as f:
                    f.write("\n".join(lines) + "\n")
                window = self.launch_window(config_home, 30)
                shown, own, code = window["shown"], window["own"], window["code"]
            finally:
                self.stop_sim(sim)
            if shown is None or code != 0:
                raise RuntimeError("start-up run %d: the window did not report being shown (status %s)"
                                   % (i, code))
            with open(log_path, errors="replace") as f:
                if "FTP LOGIN %s" % LOGIN not in f.read():
                    raise RuntimeError("start-up run %d: the first terminal was not connected" % i)
            if i == 0:
                continue  # warm-up
            figures.append(shown)
            inner.append(own)
            log("  run %d/%d: %.0f ms" % (i, self.args.runs, shown * 1000))
        med = statistics.median(figures)
        log("  launch to window shown: median %.0f ms (min %.0f, max %.0f); inside main(): %.0f ms"
            % (med * 1000, min(figures) * 1000, max(figures) * 1000, statistics.median(inner) * 1000))
        return med, statistics.median(inner)

    # --- the window's download ------------------------------------------------------------

    def window_download(self):
        """The window's download (with its report line per file and the repaint before each)
        against tavorlin-cli's, from the first LIST to the restart's "reset" on the simulator's
        clock; the two take turns run by run."""
        log()
        log("== window: download of %d files of 1 KB + 16 INI files (terminal holds %d old files), "
            "first LIST to reset, beside tavorlin-cli ==" % (self.args.files, self.args.files))
        project = self.small
        figures = {"window": [], "cli": []}
        for i in range(self.args.runs + 1):
            for client in ("window", "cli"):
                name = "window-%s-%d" % (client, i)
                terminal = os.path.join(self.terminal_tmp, name)
                copy_tree(self.old_root, terminal, link=False)
                log_path = terminal + ".log"
                network = self.open_network()
                try:
                    sim = self.start_sim(terminal, log_path, network.server, network.host,
                                         extra=["--log-times", "--restart-seconds", "0"])
                except BaseException:
                    self.close_network(network)
                    raise
                try:
                    config_home = os.path.join(self.tmp, name + "-config")
                    os.makedirs(os.path.join(config_home, "Tavorlin"))
                    with open(os.path.join(config_home, "Tavorlin", "Tavorlin.ini"), "w") as f:
                        # No backup unless --backup, as in the transfer cases: the figure is the
                        # window's own cost beside the command line's.
                        f.write("[General]\nIdxProgHMI=1\nProgHmi0=%s\nIdxHMI=1\nHmi0=%s\nLogin0=%s\n"
                                "PW0=%s\n\n[Config]\nFtpPort=%d\nTelnetPort=%d\nBackupBeforeDownload=%d\n"
                                % (project.file, HOST, LOGIN, PASSWORD, sim.ftp_port, sim.telnet_port,
                                   1 if self.args.backup else 0))
                    env = dict(os.environ, XDG_CONFIG_HOME=config_home, TAVORLIN_PASSWORD=PASSWORD,
                               XDG_DATA_HOME=os.path.join(self.tmp, name + "-data"))
                    env.pop("DISPLAY", None)
                    if client == "window":
                        env.update(QT_QPA_PLATFORM="offscreen", TAVORLIN_DOWNLOAD_WHEN_SHOWN="1")
                        command = [self.gui]
                    else:
                        command = [self.cli, "download", "--project", project.file, "--terminal", HOST,
                                   "--yes"]
                    os.sync()
                    with open(os.path.join(self.tmp, name + ".out"), "wb") as out:
                        code, timed_out = run_bounded(command, stdout=out, env=env, cwd=self.tmp,
                                                      netns=network.client)
                finally:
                    self.stop_sim(sim)
                    self.close_network(network)
                if code != 0 or timed_out:
                    raise RuntimeError("window case: %s run %d ended with status %d" % (client, i, code))
                got = tree_of(os.path.join(terminal, "fr0", "APP"))
                if got != project.expected_app():
                    raise RuntimeError("window case: %s run %d: %s" % (
                        client, i, describe_difference("terminal /fr0/APP", got, project.expected_app())))
                first_list = reset = None
                with open(log_path, errors="replace") as f:
                    for line in f:
                        stamp, _, event = line.rstrip("\n").partition(" ")
                        if first_list is None and event.startswith("FTP LIST"):
                            first_list = float(stamp)
                        elif event == "TELNET reset":
                            reset = float(stamp)
                if first_list is None or reset is None:
                    raise RuntimeError("window case: %s run %d: no LIST or no reset in the log" % (client, i))
                shutil.rmtree(terminal, ignore_errors=True)
                if i > 0:  # the first round warms up
                    figures[client].append(reset - first_list)
            if i > 0:
                log("  run %d/%d: window %.3f s, tavorlin-cli %.3f s"
                    % (i, self.args.runs, figures["window"][-1], figures["cli"][-1]))
        window = statistics.median(figures["window"])
        cli = statistics.median(figures["cli"])
        ratio = window / cli
        log("  window %.3f s, tavorlin-cli %.3f s: window / tavorlin-cli = %.2f   (target <= 1.05: %s)"
            % (window, cli, ratio, "met" if ratio <= 1.05 else "MISSED"))
        return window, cli

    # --- settings -------------------------------------------------------------------------

    def settings(self):
        """Start-up and normal close of the window with long project lists: the settings file read,
        the list filled, and at the close the lists saved; checked afterwards line by line."""
        log()
        log("== settings: window start-up and close with long project lists (no terminals) ==")
        results = []
        for count in SETTINGS_COUNTS:
            # Values as a user would keep them, with the characters that need no quoting here.
            projects = ["/home/op/Projekte/Linie %05d; Halle=3 \u00fc/L%05d.ipp" % (n, n) for n in range(count)]
            lines = ["[General]", "IdxProgHMI=%d" % count]
            lines += ["ProgHmi%d=%s" % (n, p) for n, p in enumerate(projects)]
            lines += ["IdxHMI=0", "ProjectPath=/home/op/Projekte/", "", "[Config]", "FtpPort=2121"]
            expected = "\n".join(lines) + "\n"
            reads, saves = [], []
            for i in range(self.args.runs + 1):
                config_home = os.path.join(self.tmp, "settings-%d-%d" % (count, i))
                path = os.path.join(config_home, "Tavorlin", "Tavorlin.ini")
                os.makedirs(os.path.dirname(path))
                with open(path, "w", encoding="utf-8") as f:
                    f.write(expected)
                os.chmod(path, 0o600)
                window = self.launch_window(config_home, 120)
                shown, code = window["shown"], window["code"]
                if shown is None or code != 0:
                    raise RuntimeError("settings run with %d projects: the window did not start and close "
                                       "(status %s)" % (count, code))
                with open(path, encoding="utf-8") as f:
                    saved = f.read()
                if saved != expected:
                    raise RuntimeError("settings run with %d projects: the saved file differs from the one "
                                       "read" % count)
                shutil.rmtree(config_home)
                if i == 0:
                    continue  # warm-up
                reads.append(shown)
                saves.append(window["closed"] - shown)
            read, save = statistics.median(reads), statistics.median(saves)
            log("  %6d projects: launch to window shown %.0f ms, shown to closed (saved) %.0f ms; "
                "the file saved is the file read, byte for byte" % (count, read * 1000, save * 1000))
            results.append((count, read, save))
        return results
