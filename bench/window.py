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
DISPLAYS = ("offscreen", "xvfb")
XVFB_SCREEN = "1280x1024x24"


class Xvfb:
    """A virtual X display of the bench's own, reached only through its local socket (no TCP)."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.start()

    def start(self):
        read, write = os.pipe()
        with open(self.log_path, "ab") as said:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", XVFB_SCREEN],
                stdin=subprocess.DEVNULL, stdout=said, stderr=said, pass_fds=(write,),
                start_new_session=True)
        os.close(write)
        number = b""
        try:
            # Xvfb writes its display's number once it takes connections.
            while not number.endswith(b"\n"):
                chunk = os.read(read, 16)
                if not chunk:
                    break
                number += chunk
        finally:
            os.close(read)
        if not number.strip().isdigit():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.strip().decode()
        # The window runs in a network namespace of its own, where the display's abstract socket
        # is not seen: it connects through this one.
        self.socket = "/tmp/.X11-unix/X" + number.strip().decode()

    def trouble(self):
        """Why the display cannot be reached (None while it can)."""
        if self.process.poll() is not None:
            return "Xvfb on %s ended with status %s" % (self.display, self.process.returncode)
        if not os.path.exists(self.socket):
            return "the socket %s of Xvfb on %s is gone" % (self.socket, self.display)
        return None

    def ensure(self):
        """Starts the display again where something outside the bench ended it or took its socket."""
        why = self.trouble()
        if why:
            log("  %s: starting it again" % why)
            self.stop()
            self.start()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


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

    def window_displays(self):
        """The displays that the window's download runs on: offscreen (Qt draws into memory and
        shows nothing) and a real X display (Xvfb), where every paint also goes to the X server."""
        chosen = DISPLAYS if self.args.window_display == "both" else (self.args.window_display,)
        if "xvfb" in chosen and shutil.which("Xvfb") is None:
            log("  leaving out the window on Xvfb: there is no Xvfb (scripts/bootstrap --dev installs it)")
            chosen = tuple(d for d in chosen if d != "xvfb")
        return chosen

    def one_download(self, client, display, i):
        """One download by the window on `display` or by tavorlin-cli (display None) onto a fresh
        terminal of old files: the seconds from its first LIST to the restart's reset."""
        project = self.small
        name = "window-%s-%d" % (display or client, i)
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
            # No desktop session of the bench's own leaks in (its bus, its accessibility).
            for key in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY"):
                env.pop(key, None)
            if client == "window":
                env.update(TAVORLIN_DOWNLOAD_WHEN_SHOWN="1")
                if display == "xvfb":
                    self.xvfb.ensure()
                    env.update(QT_QPA_PLATFORM="xcb", DISPLAY=self.xvfb.display)
                else:
                    env.update(QT_QPA_PLATFORM="offscreen")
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
        what = "window on %s" % display if display else client
        if code != 0 or timed_out:
            with open(os.path.join(self.tmp, name + ".out"), errors="replace") as f:
                said = f.read()[-2000:].strip()
            if display == "xvfb" and self.xvfb.trouble():
                said += "\n(%s)" % self.xvfb.trouble()
            raise RuntimeError("window case: %s run %d ended with status %d%s" % (
                what, i, code, ", saying:\n" + said if said else ""))
        got = tree_of(os.path.join(terminal, "fr0", "APP"))
        if got != project.expected_app():
            raise RuntimeError("window case: %s run %d: %s" % (
                what, i, describe_difference("terminal /fr0/APP", got, project.expected_app())))
        first_list = reset = None
        with open(log_path, errors="replace") as f:
            for line in f:
                stamp, _, event = line.rstrip("\n").partition(" ")
                if first_list is None and event.startswith("FTP LIST"):
                    first_list = float(stamp)
                elif event == "TELNET reset":
                    reset = float(stamp)
        if first_list is None or reset is None:
            raise RuntimeError("window case: %s run %d: no LIST or no reset in the log" % (what, i))
        shutil.rmtree(terminal, ignore_errors=True)
        return reset - first_list

    def window_download(self):
        """The window's download (with its report line per file and the repaint before each)
        against tavorlin-cli's, from the first LIST to the restart's "reset" on the simulator's
        clock, the window offscreen and on Xvfb; they take turns run by run. Returns
        {display: (window's median, tavorlin-cli's median)}."""
        log()
        log("== window: download of %d files of 1 KB + 16 INI files (terminal holds %d old files), "
            "first LIST to reset, beside tavorlin-cli ==" % (self.args.files, self.args.files))
        displays = self.window_displays()
        if not displays:
            return {}
        figures = {d: [] for d in displays}
        figures["cli"] = []
        self.xvfb = Xvfb(os.path.join(self.tmp, "xvfb.log")) if "xvfb" in displays else None
        try:
            if self.xvfb:
                log("  Xvfb on display %s, %s" % (self.xvfb.display, XVFB_SCREEN))
            for i in range(self.args.runs + 1):
                times = {d: self.one_download("window", d, i) for d in displays}
                times["cli"] = self.one_download("cli", None, i)
                if i == 0:
                    continue  # the first round warms up
                for key, value in times.items():
                    figures[key].append(value)
                log("  run %d/%d: %s, tavorlin-cli %.3f s" % (
                    i, self.args.runs,
                    ", ".join("window %s %.3f s" % (d, times[d]) for d in displays), times["cli"]))
        finally:
            if self.xvfb:
                self.xvfb.stop()
                self.xvfb = None
        cli = statistics.median(figures["cli"])
        result = {}
        for d in displays:
            window = statistics.median(figures[d])
            ratio = window / cli
            log("  %-9s window %.3f s (%.3f-%.3f), tavorlin-cli %.3f s (%.3f-%.3f): "
                "window / tavorlin-cli = %.2f   (target <= 1.05: %s)"
                % (d, window, min(figures[d]), max(figures[d]), cli, min(figures["cli"]),
                   max(figures["cli"]), ratio, "met" if ratio <= 1.05 else "MISSED"))
            result[d] = (window, cli)
        return result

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
