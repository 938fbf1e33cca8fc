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
import ctypes
import datetime
import hashlib
import os
import pwd
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HOST = "127.0.0.1"
LOGIN = "default"
PASSWORD = "secret"
KB = 1024
MB = 1024 * 1024
SIM_START_TIMEOUT = 20.0
RUN_TIMEOUT = 300.0
CLIENTS = ("tavorlin", "lftp", "curl")
SETTINGS_COUNTS = (0, 1000, 10000)
DELAYS_MS = (1, 5)  # the link delays each way of the delayed cases
CASES = ("send-small", "fetch-small", "send-many", "fetch-many", "send-big", "fetch-big") + tuple(
    "%s-delay%d" % (verb, d) for d in DELAYS_MS for verb in ("send", "fetch"))
# Per file, for a client that sends each command only after the reply to the one before, against a
# terminal that opens the data connection on PORT before it replies: PORT costs two round trips
# (PORT out, the terminal's connection in, its accept back, the reply in), STOR one to its 150 and
# one for the data and 226; RETR's 150, data and 226 arrive together after one.
# The least round trips per file for a client that sends each command only after the reply to the
# one before, against a terminal that opens the data connection during PORT: a send costs PORT two
# (the connection, then the reply) and STOR two when the data waits for the 150, one when a small
# file's data goes with the command (Tavorlin does that); a fetch costs PORT two and RETR one.
MIN_ROUND_TRIPS = {"download": 4, "upload": 3}
MIN_ROUND_TRIPS_DATA_WITH_COMMAND = {"download": 3, "upload": 3}


def log(text=""):
    print(text, flush=True)


# --- data -----------------------------------------------------------------------------------


def write_random(path, size, chunk=4 * MB):
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(chunk, left)
            f.write(os.urandom(n))
            left -= n


def make_ini(path, index):
    lines = ["[Settings%02d]" % index] + ["Key%03d=%s" % (k, os.urandom(8).hex()) for k in range(40)]
    with open(path, "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("ascii"))


def file_digest(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        while True:
            block = f.read(MB)
            if not block:
                break
            h.update(block)
    return os.path.getsize(path), h.hexdigest()


def tree_of(folder):
    """{name: (size, sha1)} of the plain files in a folder; None when it does not exist."""
    if not os.path.isdir(folder):
        return None
    return {n: file_digest(os.path.join(folder, n)) for n in sorted(os.listdir(folder))
            if os.path.isfile(os.path.join(folder, n))}


def describe_difference(what, got, want):
    if got is None:
        return "%s: folder missing" % what
    missing = sorted(set(want) - set(got))
    extra = sorted(set(got) - set(want))
    wrong = sorted(n for n in set(want) & set(got) if want[n] != got[n])
    parts = []
    for label, names in (("missing", missing), ("unexpected", extra), ("different", wrong)):
        if names:
            parts.append("%d %s (%s%s)" % (len(names), label, ", ".join(names[:3]),
                                            ", ..." if len(names) > 3 else ""))
    return "%s: %s" % (what, "; ".join(parts))


class Project:
    """A project on the PC: NAME.ipp beside the folder NAME with its companion and INI files."""

    def __init__(self, parent, name, companions, inis):
        self.name = name
        self.file = os.path.join(parent, name + ".ipp")
        self.folder = os.path.join(parent, name)
        self.companions = companions  # names
        self.inis = inis
        self.digests = {}

    @property
    def remote_name(self):
        return self.name + ".ipp"

    def expected_app(self):
        want = {self.remote_name: self.digests[self.remote_name]}
        want.update({n: self.digests[n] for n in self.companions})
        return want

    def expected_etc(self):
        return {n: self.digests[n] for n in self.inis}

    def expected_folder(self):
        want = {n: self.digests[n] for n in self.companions}
        want.update({n: self.digests[n] for n in self.inis})
        return want

    def file_count(self):
        return 1 + len(self.companions) + len(self.inis)


def make_small_project(parent, files, ini_count):
    os.makedirs(parent, exist_ok=True)
    project = Project(parent, "Line1", ["F%04d.DAT" % i for i in range(1, files + 1)],
                      ["SET%02d.INI" % i for i in range(1, ini_count + 1)])
    os.makedirs(project.folder)
    write_random(project.file, KB)
    for name in project.companions:
        write_random(os.path.join(project.folder, name), KB)
    for i, name in enumerate(project.inis, 1):
        make_ini(os.path.join(project.folder, name), i)
    finish_project(project)
    return project


def make_big_project(parent, size):
    os.makedirs(parent, exist_ok=True)
    project = Project(parent, "Line2", ["BIG.BIN"], [])
    os.makedirs(project.folder)
    write_random(project.file, KB)
    write_random(os.path.join(project.folder, "BIG.BIN"), size)
    finish_project(project)
    return project


def finish_project(project):
    project.digests[project.remote_name] = file_digest(project.file)
    for name in project.companions + project.inis:
        project.digests[name] = file_digest(os.path.join(project.folder, name))


def place_project_on_terminal(project, root):
    """A terminal image that holds the project as a download leaves it there."""
    app = os.path.join(root, "fr0", "APP")
    etc = os.path.join(root, "fr0", "ETC")
    os.makedirs(app)
    os.makedirs(etc)
    shutil.copyfile(project.file, os.path.join(app, project.remote_name))
    for name in project.companions:
        shutil.copyfile(os.path.join(project.folder, name), os.path.join(app, name))
    for name in project.inis:
        shutil.copyfile(os.path.join(project.folder, name), os.path.join(etc, name))


def make_old_terminal(root, count):
    app = os.path.join(root, "fr0", "APP")
    os.makedirs(app)
    os.makedirs(os.path.join(root, "fr0", "ETC"))
    names = ["OLD%04d.DAT" % i for i in range(1, count + 1)]
    for name in names:
        write_random(os.path.join(app, name), KB)
    return names


def end_process(process, kill):
    """Ends a process that stops when its stdin closes; `kill` once it has not within 10 s."""
    if process.poll() is None:
        try:
            process.stdin.close()
        except OSError:
            pass
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            kill()
            process.wait()


def copy_tree(source, target, link):
    """A fresh terminal file system: hard links where the run only reads it (a fetch)."""
    if link:
        shutil.copytree(source, target, copy_function=os.link)
    else:
        shutil.copytree(source, target)


# --- network namespaces ---------------------------------------------------------------------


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


# --- the simulated terminal -----------------------------------------------------------------


class Sim:
    def __init__(self, repo, root, err_path, log_path=None, netns=None, host=HOST, extra=()):
        command = ["/usr/bin/python3", os.path.join(repo, "sim", "zr_sim.py"), "--root", root,
                   "--host", host, "--login", LOGIN, "--password", PASSWORD] + list(extra)
        if log_path:
            command += ["--log", log_path]
        # Ends by itself when its stdin closes, so a bench that dies leaves no simulator behind.
        with open(err_path, "wb") as err:
            self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=err, preexec_fn=netns.enter() if netns else None)
        line = self._read_line(SIM_START_TIMEOUT)
        match = re.match(r"ftp=(\d+) telnet=(\d+)", line or "")
        if not match:
            self.stop()
            with open(err_path, errors="replace") as f:
                raise RuntimeError("the simulated terminal did not start: %s" % f.read()[-2000:])
        self.ftp_port = int(match.group(1))
        self.telnet_port = int(match.group(2))
        self.login = LOGIN
        self.password = PASSWORD

    def _read_line(self, timeout):
        deadline = time.monotonic() + timeout
        data = b""
        while b"\n" not in data:
            left = deadline - time.monotonic()
            if left <= 0 or self.process.poll() is not None:
                return None
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 4096)
                if not chunk:
                    return None
                data += chunk
        return data.decode().strip()

    def cpu_seconds(self):
        """User + system time of the simulator so far."""
        try:
            with open("/proc/%d/stat" % self.process.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except OSError:
            return float("nan")

    def stop(self):
        end_process(self.process, self.process.kill)
        self.process.stdout.close()


# --- real FTP servers -----------------------------------------------------------------------

SERVERS = ("sim", "vsftpd", "proftpd")
SERVER_TITLES = {"sim": "the simulated terminal (sim/zr_sim.py)"}
REAL_SERVER_RUNS = 3  # keeps --server all within about 25 minutes
REAL_FTP_PORT = 21  # each run's server has a network namespace of its own
ACCOUNT_PREFIX = "tavbench-"

# Runs the server and ends its whole process group when the bench's end of its standard input
# closes, however the bench ends. A parent-death signal alone would not do: it is cleared when a
# server changes its user.
WATCH = """exec 3<&0
"$@" 3<&- &
server=$!
{ read -r _ <&3; kill -9 0; } &
wait "$server"
kill -9 0
"""


def servers_dir(repo):
    """Where scripts/bootstrap --dev unpacks the servers that cannot be installed beside vsftpd."""
    return os.environ.get("TAVORLIN_FTP_SERVERS") or os.path.join(repo, "build", "servers")


def server_program(repo, kind):
    if kind == "vsftpd":
        return "/usr/sbin/vsftpd"
    return os.path.join(servers_dir(repo), "proftpd-core", "usr", "sbin", "proftpd")


def server_version(repo, kind):
    program = server_program(repo, kind)
    if not os.access(program, os.X_OK):
        raise RuntimeError("%s is missing: run scripts/bootstrap --dev" % program)
    if kind == "vsftpd":
        # vsftpd writes its version to standard input.
        out = subprocess.run(["/bin/sh", "-c", program + " -v 0>&1"], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT).stdout
        debian = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "vsftpd"],
                                stdout=subprocess.PIPE).stdout.decode().strip()
    else:
        out = subprocess.run([program, "-v"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT).stdout
        try:
            with open(os.path.join(servers_dir(repo), "proftpd-core", ".version")) as f:
                debian = f.read().strip()
        except OSError:
            debian = "?"
    match = re.search(r"[Vv]ersion\s*([0-9][0-9.a-z]*)", out.decode(errors="replace"))
    return "%s %s (Debian %s)" % (kind, match.group(1) if match else "?", debian)


class ServerAccount:
    """The user that the real servers log in for the whole bench, removed again at its end.

    Its home holds "/./": vsftpd chroots at the part before it and starts in the part after it,
    so that the login lands in /fr0/APP of a root that also holds /fr0/ETC. Every run's terminal
    file system is put at that one root.
    """

    def __init__(self, root):
        self.root = root
        self._remove_stale()
        self.name = "%s%d" % (ACCOUNT_PREFIX, os.getpid())
        self.password = os.urandom(8).hex()
        libcrypt = ctypes.CDLL("libcrypt.so.1")
        libcrypt.crypt.restype = ctypes.c_char_p
        self.hash = libcrypt.crypt(self.password.encode(), b"$6$" + os.urandom(8).hex().encode()).decode()
        # The shell must be one of /etc/shells for PAM to let the user in.
        subprocess.run(["useradd", "-M", "-U", "-s", "/bin/sh", "-d", root + "/./fr0/APP", "-p", self.hash,
                        self.name], check=True, stdout=subprocess.DEVNULL)
        entry = pwd.getpwnam(self.name)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid

    @staticmethod
    def _remove_stale():
        """Users of an earlier bench that was killed before it could remove its own."""
        for entry in pwd.getpwall():
            match = re.match(re.escape(ACCOUNT_PREFIX) + r"(\d+)$", entry.pw_name)
            if match:
                try:
                    os.kill(int(match.group(1)), 0)
                except ProcessLookupError:
                    subprocess.run(["userdel", "-f", entry.pw_name], stderr=subprocess.DEVNULL)
                except PermissionError:
                    pass

    def hand_over(self, terminal):
        """The login directory and /fr0/ETC writable for the user; the root and /fr0 stay root's
        (vsftpd refuses a chroot that its user can write)."""
        for folder in ("APP", "ETC"):
            os.chown(os.path.join(terminal, "fr0", folder), self.uid, self.gid)

    def remove(self):
        subprocess.run(["userdel", "-f", self.name], stderr=subprocess.DEVNULL)


class RealServer:
    """vsftpd or proftpd set up as a terminal for one run, in the run's server namespace.

    Active mode (PORT) only, as the terminal; with `log_commands` every command it receives goes
    to its log (left out of the timed runs, as the simulator's log).
    """

    def __init__(self, repo, kind, account, folder, netns, host, log_commands):
        self.kind = kind
        self.folder = folder
        self.ftp_port = REAL_FTP_PORT
        self.telnet_port = 23  # nobody listens: every case leaves the restart out
        self.login = account.name
        self.password = account.password
        self.commands_log = os.path.join(folder, "commands.log") if log_commands else None
        os.makedirs(os.path.join(folder, "empty"), exist_ok=True)
        if self.commands_log and os.path.exists(self.commands_log):
            os.remove(self.commands_log)  # the servers append to it
        program = server_program(repo, kind)
        if not os.access(program, os.X_OK):
            raise RuntimeError("%s is missing: run scripts/bootstrap --dev" % program)
        if kind == "vsftpd":
            arguments = [self._vsftpd_config(host, account)]
        else:
            arguments = ["--nodaemon", "-c", self._proftpd_config(host, account)]
        with open(os.path.join(folder, "server-output.txt"), "wb") as out:
            self.process = subprocess.Popen(["/bin/sh", "-c", WATCH, "sh", program] + arguments,
                                            stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT,
                                            start_new_session=True,
                                            preexec_fn=netns.enter() if netns else None)
        try:
            self._wait_for_greeting(netns, host)
        except BaseException:
            self.stop()
            raise

    def _write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write(text)
        return path

    def _vsftpd_config(self, host, account):
        lines = ["listen=YES", "listen_ipv6=NO", "listen_address=" + host, "listen_port=%d" % self.ftp_port,
                 "background=NO", "seccomp_sandbox=NO", "secure_chroot_dir=%s/empty" % self.folder,
                 "anonymous_enable=NO", "local_enable=YES", "pam_service_name=vsftpd",
                 "chroot_local_user=YES", "passwd_chroot_enable=YES", "write_enable=YES",
                 "local_umask=022", "port_enable=YES", "connect_from_port_20=NO", "pasv_enable=NO",
                 "syslog_enable=NO"]
        if self.commands_log:
            lines += ["xferlog_enable=YES", "xferlog_std_format=NO", "log_ftp_protocol=YES",
                      "vsftpd_log_file=" + self.commands_log]
        else:
            lines += ["xferlog_enable=NO"]
        return self._write("vsftpd.conf", "\n".join(lines) + "\n")

    def _proftpd_config(self, host, account):
        # Users and groups of its own (no PAM), chrooted at the root, starting in the home inside.
        passwd = self._write("passwd", "%s:%s:%d:%d::%s/fr0/APP:/bin/sh\n"
                             % (account.name, account.hash, account.uid, account.gid, account.root))
        group = self._write("group", "%s:x:%d:\n" % (account.name, account.gid))
        lines = ['ServerName "tavorlin-bench"', "ServerType standalone", "DefaultAddress " + host,
                 "SocketBindTight on", "Port %d" % self.ftp_port, "UseIPv6 off", "User nobody",
                 "Group nogroup", "UseReverseDNS off", "WtmpLog off",
                 "ScoreboardFile %s/scoreboard" % self.folder, "PidFile %s/proftpd.pid" % self.folder,
                 "DelayTable none", "TransferLog none", "SystemLog %s/system.log" % self.folder,
                 "AuthOrder mod_auth_file.c", "AuthUserFile " + passwd, "AuthGroupFile " + group,
                 "RequireValidShell off", "DefaultRoot " + account.root, "AllowOverwrite on", "Umask 022"]
        if self.commands_log:
            lines += ['LogFormat commands "%m %J"', "ExtendedLog %s ALL commands" % self.commands_log]
        return self._write("proftpd.conf", "\n".join(lines) + "\n")

    def _wait_for_greeting(self, netns, host):
        """Ready once it greets on its port, seen from inside its namespace."""
        result = {}

        def probe():
            try:
                if netns:
                    netns.enter()()  # this thread only
                deadline = time.monotonic() + SIM_START_TIMEOUT
                while time.monotonic() < deadline and self.process.poll() is None:
                    try:
                        with socket.create_connection((host, self.ftp_port), timeout=5) as s:
                            result["greeting"] = s.recv(512)
                            s.sendall(b"QUIT\r\n")
                            return
                    except OSError:
                        time.sleep(0.01)
            except OSError as e:
                result["error"] = str(e)

        thread = threading.Thread(target=probe)
        thread.start()
        thread.join()
        if not result.get("greeting", b"").startswith(b"220"):
            with open(os.path.join(self.folder, "server-output.txt"), errors="replace") as f:
                raise RuntimeError("%s did not start: %s %s" % (self.kind, result.get("error", ""),
                                                                f.read()[-2000:]))

    def cpu_seconds(self):
        """User + system time of the server's processes so far: those that run and those that
        ended (one per session), counted by the process that waited for them."""
        total = 0
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[3]) == self.process.pid:  # its session
                total += sum(int(v) for v in fields[11:15])
        return total / os.sysconf("SC_CLK_TCK")

    def commands(self):
        """The verbs it received, in order."""
        verbs = []
        with open(self.commands_log, errors="replace") as f:
            for line in f:
                if self.kind == "vsftpd":
                    match = re.search(r'FTP command: Client "[^"]*", "([^" ]+)', line)
                    if match:
                        verbs.append(match.group(1).upper())
                elif line.strip():
                    verbs.append(line.split()[0].upper())
        return verbs

    def stop(self):
        end_process(self.process, lambda: os.killpg(self.process.pid, signal.SIGKILL))
        try:
            os.killpg(self.process.pid, signal.SIGKILL)  # a session still lingering
        except OSError:
            pass


# --- clients --------------------------------------------------------------------------------


def ftp_url(host, port, path=""):
    return "ftp://%s:%d/%s" % (host, port, path)


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Run:
    """One client's run of one case: its folders and the simulator it talks to."""

    def __init__(self, work, terminal, sim, case, host):
        self.work = work  # the PC side
        self.terminal = terminal  # the terminal's file system
        self.sim = sim
        self.host = host  # the simulated terminal's address
        self.case = case
        self.project = case.project
        self.local_file = case.local_file(work)
        self.local_folder = self.local_file[:-4]


def tavorlin_command(bench, run, direction):
    config_home = os.path.join(run.work, "config")
    os.makedirs(os.path.join(config_home, "Tavorlin"))
    with open(os.path.join(config_home, "Tavorlin", "Tavorlin.ini"), "w") as f:
        f.write("[Config]\nFtpPort=%d\nTelnetPort=%d\n" % (run.sim.ftp_port, run.sim.telnet_port))
    env = dict(os.environ, XDG_CONFIG_HOME=config_home, XDG_DATA_HOME=os.path.join(run.work, "data"),
               TAVORLIN_PASSWORD=run.sim.password)
    env.pop("DISPLAY", None)
    command = [bench.cli, direction, "--project", run.local_file, "--terminal", run.host,
               "--login", run.sim.login, "--yes"]
    if direction == "download":
        command.append("--no-restart")
        # The other clients take no backup: like is compared with like unless --backup asks.
        if not bench.args.backup:
            command.append("--no-backup")
    return command, env


def lftp_command(bench, run, direction):
    p = run.project
    # The work of the others only: no FEAT, no AUTH TLS, no time stamps read (MDTM) or set (SITE
    # UTIME; MFMT it sends only to a server whose FEAT offers it) per file, no SIZE before a
    # transfer (ALLO is off by default). What it still sends is counted in the output.
    lines = ["set ftp:passive-mode off", "set cmd:fail-exit yes", "set net:max-retries 1",
             "set net:timeout 30", "set ftp:use-feat off", "set ftp:use-mdtm off",
             "set ftp:use-site-utime off", "set ftp:use-site-utime2 off", "set ftp:use-size off",
             "set ftp:ssl-allow off",
             "open -u %s,%s -p %d %s" % (run.sim.login, run.sim.password, run.sim.ftp_port, run.host)]
    if direction == "download":
        if run.case.old_files:
            lines += ["cd /fr0/APP", "mrm *"]
        # --no-perms: the terminal keeps no permissions, and the others send no SITE CHMOD either.
        lines += ["put %s -o /fr0/APP/%s" % (quote(p.file), p.remote_name),
                  "mirror -R --no-perms -X *.INI %s /fr0/APP" % quote(p.folder)]
        if p.inis:
            lines += ["mirror -R --no-perms -I *.INI %s /fr0/ETC" % quote(p.folder)]
    else:
        lines += ["mirror -X *.ipp /fr0/APP %s" % quote(run.local_folder),
                  "get /fr0/APP/%s -o %s" % (p.remote_name, quote(run.local_file))]
        if p.inis:
            lines += ["mirror -I *.INI /fr0/ETC %s" % quote(run.local_folder)]
    script = os.path.join(run.work, "commands.lftp")
    with open(script, "w") as f:
        f.write("\n".join(lines) + "\n")
    env = dict(os.environ, HOME=run.work)  # no ~/.lftp of the user's
    return ["lftp", "-f", script], env


def curl_command(bench, run, direction):
    """One curl process for the whole case: every transfer in one --config file.

    The INI files go in binary, as lftp sends them: in ASCII mode curl rewrites their line ends.
    Fetches skip the SIZE before each RETR (ignore-content-length), which the others do not send.
    """
    p = run.project
    port = run.sim.ftp_port
    host = run.host
    # `next` starts a fresh set of options, so each part repeats the common ones. Active mode with
    # PORT, like the others.
    common = ['user = %s' % quote(run.sim.login + ":" + run.sim.password), 'ftp-port = "-"', "disable-eprt",
              "silent", "show-error", "connect-timeout = 10", "max-time = 300"]
    parts = []
    if direction == "download":
        # The listing, then the old files deleted by quote commands before it. curl counts the
        # replies to a transfer's quote commands as its headers and fails the transfer beyond
        # 300 KB of them (vsftpd's "250 Delete operation successful." reaches that at about 9,000),
        # so the DELEs go in parts of their own of at most 1,000, each on a transfer of nothing.
        deletes = ["quote = %s" % quote("DELE " + name) for name in run.case.old_files]
        chunk = 1000
        parts.append(common + ["url = %s" % quote(ftp_url(host, port)), "list-only",
                               'output = "/dev/null"'] + deletes[:chunk])
        for first in range(chunk, len(deletes), chunk):
            parts.append(common + ["url = %s" % quote(ftp_url(host, port)), "nobody"] +
                         deletes[first:first + chunk])
        sends = common + ["upload-file = %s" % quote(p.file),
                          "url = %s" % quote(ftp_url(host, port, p.remote_name))]
        for name in p.companions:
            sends += ["upload-file = %s" % quote(os.path.join(p.folder, name)),
                      "url = %s" % quote(ftp_url(host, port, name))]
        parts.append(sends)
        if p.inis:
            inis = common + ["ftp-method = singlecwd"]
            for name in p.inis:
                inis += ["upload-file = %s" % quote(os.path.join(p.folder, name)),
                         "url = %s" % quote(ftp_url(host, port, "%2Ffr0/ETC/" + name))]
            parts.append(inis)
    else:
        os.makedirs(run.local_folder)
        common.append("ignore-content-length")
        fetches = common + ["url = %s" % quote(ftp_url(host, port)), 'output = "/dev/null"',
                            "url = %s" % quote(ftp_url(host, port, p.remote_name)),
                            "output = %s" % quote(run.local_file)]
        for name in p.companions:
            fetches += ["url = %s" % quote(ftp_url(host, port, name)),
                        "output = %s" % quote(os.path.join(run.local_folder, name))]
        parts.append(fetches)
        if p.inis:
            inis = common + ["ftp-method = singlecwd",
                             "url = %s" % quote(ftp_url(host, port, "%2Ffr0/ETC/")),
                             'output = "/dev/null"']
            for name in p.inis:
                inis += ["url = %s" % quote(ftp_url(host, port, "%2Ffr0/ETC/" + name)),
                         "output = %s" % quote(os.path.join(run.local_folder, name))]
            parts.append(inis)
    config = os.path.join(run.work, "transfers.curl")
    with open(config, "w") as f:
        f.write("\nnext\n".join("\n".join(part) for part in parts) + "\n")
    return ["curl", "--disable", "--config", config], dict(os.environ)


COMMANDS = {"tavorlin": tavorlin_command, "lftp": lftp_command, "curl": curl_command}


def run_bounded(command, stdout, env, cwd, netns):
    """Runs a client to its end; (exit status, whether it was killed for taking too long).

    A blocking wait, not Popen.wait(timeout), whose polling would round every time up to 50 ms.
    """
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout,
                               stderr=subprocess.STDOUT, env=env, cwd=cwd, start_new_session=True,
                               preexec_fn=netns.enter() if netns else None)
    timed_out = threading.Event()

    def kill():
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except OSError:
            pass

    timer = threading.Timer(RUN_TIMEOUT, lambda: (timed_out.set(), kill()))
    timer.daemon = True
    timer.start()
    try:
        code = process.wait()
    except BaseException:
        kill()
        process.wait()
        raise
    finally:
        timer.cancel()
    return code, timed_out.is_set()


# --- cases ----------------------------------------------------------------------------------


class Case:
    """One transfer measured for every client: its data, its link and the targets of Tavorlin.

    `ratio_targets` holds the highest Tavorlin / other ratio per client; `rss_target_mb` the
    highest peak resident memory of Tavorlin, if the case has one; `delay_ms` the delay of the
    link each way, None for the loopback.
    """

    def __init__(self, key, title, direction, project, template, big=False, old_files=(),
                 delay_ms=None, ratio_targets=None, rss_target_mb=None):
        self.key = key
        self.big = big  # one big file: its PC side is removed after each run
        self.title = title
        self.direction = direction  # "download" (PC to terminal) or "upload"
        self.project = project
        self.template = template  # the terminal's file system before each run
        self.old_files = list(old_files)
        self.delay_ms = delay_ms
        self.ratio_targets = ratio_targets or {"lftp": 1.0, "curl": 1.0}
        self.rss_target_mb = rss_target_mb

    def local_file(self, work):
        if self.direction == "download":
            return self.project.file
        return os.path.join(work, "pc", self.project.name + ".ipp")

    def files(self):
        return self.project.file_count()

    def check(self, run, stored_text=None):
        """None when the run left the right files; else what is wrong. `stored_text` turns an INI
        file's bytes into those that the terminal keeps of a text transfer, where it changes them."""
        p = self.project
        problems = []
        if self.direction == "download":
            root = os.path.join(run.terminal, "fr0")
            etc = p.expected_etc()
            if stored_text:
                for name in etc:
                    with open(os.path.join(p.folder, name), "rb") as f:
                        data = stored_text(f.read())
                    etc[name] = (len(data), hashlib.sha1(data).hexdigest())
            for what, folder, want in (("terminal /fr0/APP", "APP", p.expected_app()),
                                       ("terminal /fr0/ETC", "ETC", etc)):
                got = tree_of(os.path.join(root, folder))
                if got != want:
                    problems.append(describe_difference(what, got, want))
        else:
            got = tree_of(run.local_folder)
            want = p.expected_folder()
            if got != want:
                problems.append(describe_difference("project folder", got, want))
            if not os.path.isfile(run.local_file) or \
                    file_digest(run.local_file) != p.digests[p.remote_name]:
                problems.append("project file %s missing or different" % run.local_file)
        return "; ".join(problems) or None


class Result:
    def __init__(self):
        self.walls = []
        self.rss_kb = []
        self.cpu = []
        self.sim_cpu = []
        self.exchange = None


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def ratio_of_runs(results, other):
    """Tavorlin's time over the other's, the median of the rounds: each from one round of runs."""
    return statistics.median(t / o for t, o in zip(results["tavorlin"].walls, results[other].walls))


def verdict(ratio, target):
    return "%.2f   (target <= %.1f: %s)" % (ratio, target, "met" if ratio <= target else "MISSED")


def parse_time_v(path):
    values = {}
    with open(path, errors="replace") as f:
        for line in f:
            key, _, value = line.strip().rpartition(": ")
            values[key] = value
    rss = int(values.get("Maximum resident set size (kbytes)", "0"))
    cpu = float(values.get("User time (seconds)", "0")) + float(values.get("System time (seconds)", "0"))
    return rss, cpu


def logged_verbs(path):
    """The FTP verbs of the simulator's log, in order (its LOGIN and DISCONNECT lines too)."""
    verbs = []
    with open(path, errors="replace") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0] == "FTP":
                verbs.append(parts[1])
    return verbs


def summarise_exchange(verbs):
    counts = {}
    for verb in verbs:
        counts[verb] = counts.get(verb, 0) + 1
    commands = sum(v for k, v in counts.items() if k not in ("LOGIN", "DISCONNECT"))
    return commands, counts


class Bench:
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

    def one_run(self, case, client, index, exchange=False):
        """Runs one client once on a fresh terminal and checks what it transferred.

        Returns (wall seconds, peak RSS in KB, client CPU seconds, simulator CPU seconds, and with
        `exchange` the FTP commands that the simulator received, counted by command).
        """
        name = "run-%s-%s-%s-%d" % (self.server, case.key, client, index)
        work = os.path.join(self.tmp, name)
        # A real server's user has one home: every run's terminal is put there.
        terminal = self.account.root if self.server != "sim" else os.path.join(self.terminal_tmp, name)
        os.makedirs(work)
        os.makedirs(os.path.join(work, "pc"))
        copy_tree(case.template, terminal, link=case.direction == "upload")
        exchange_log = os.path.join(work, "exchange.log") if exchange else None
        network = self.open_network(case.delay_ms, os.path.join(self.tmp, name + "-link"))
        try:
            if self.server == "sim":
                sim = self.start_sim(terminal, exchange_log, network.server, network.host)
            else:
                self.account.hand_over(terminal)
                folder = os.path.join(self.terminal_tmp, "server-" + self.server)
                sim = RealServer(self.repo, self.server, self.account, folder, network.server,
                                 network.host, exchange)
                self.sims.append(sim)
        except BaseException:
            self.close_network(network)
            raise
        try:
            run = Run(work, terminal, sim, case, network.host)
            command, env = COMMANDS[client](self, run, case.direction)
            time_file = os.path.join(work, "time.txt")
            out_path = os.path.join(work, "output.txt")
            # Dirty pages of the previous run must not be written back in the middle of this one.
            os.sync()
            cpu_before = sim.cpu_seconds()
            with open(out_path, "wb") as out:
                start = time.monotonic()
                code, timed_out = run_bounded(["/usr/bin/time", "-v", "-o", time_file] + command,
                                              stdout=out, env=env, cwd=work, netns=network.client)
                wall = time.monotonic() - start
            sim_cpu = sim.cpu_seconds() - cpu_before
            if exchange:
                verbs = sim.commands() if self.server != "sim" else logged_verbs(exchange_log)
        finally:
            self.stop_sim(sim)
            self.close_network(network)
        if code != 0:
            with open(out_path, errors="replace") as f:
                tail = f.read()[-2000:]
            raise RuntimeError("%s %s run %d %s:\n%s" % (
                client, case.key, index,
                "took longer than %d s" % RUN_TIMEOUT if timed_out else "ended with status %d" % code, tail))
        problem = case.check(run, self.text_form(client))
        if problem:
            raise RuntimeError("%s %s run %d transferred wrongly: %s" % (client, case.key, index, problem))
        rss, cpu = parse_time_v(time_file)
        summary = summarise_exchange(verbs) if exchange else None
        shutil.rmtree(terminal, ignore_errors=True)
        # Freshly freed inodes slow down the next run's file creations on some file systems, so the
        # PC side of many small files goes only at the end of the case.
        if case.big:
            shutil.rmtree(work, ignore_errors=True)
        else:
            self.leftovers.append(work)
        return wall, rss, cpu, sim_cpu, summary

    def run_case(self, case):
        results = {c: Result() for c in CLIENTS}
        log()
        log("== %s ==" % case.title)
        # A first round, not timed: warms the caches and logs every FTP command of each client.
        for client in CLIENTS:
            results[client].exchange = self.one_run(case, client, 0, exchange=True)[4]
        for i in range(1, self.args.runs + 1):
            walls = []
            for client in CLIENTS:  # turns taken run by run: tavorlin, lftp, curl, tavorlin, ...
                wall, rss, cpu, sim_cpu, _ = self.one_run(case, client, i)
                r = results[client]
                r.walls.append(wall)
                r.rss_kb.append(rss)
                r.cpu.append(cpu)
                r.sim_cpu.append(sim_cpu)
                walls.append("%s %.3f s" % (client, wall))
            log("  run %d/%d: %s   (load %s)" % (i, self.args.runs, ", ".join(walls), load_average()))
        self.print_case(case, results)
        for folder in self.leftovers:
            shutil.rmtree(folder, ignore_errors=True)
        self.leftovers = []
        return results

    def print_case(self, case, results):
        files = case.files()
        log("  %-9s %9s %9s %9s %9s %9s %9s %10s  %s" % ("client", "median", "min", "max", "ms/file",
                                                       "cpu", "sim cpu", "peak RSS",
                                                       "FTP commands: all, per file, by verb"))
        for client in CLIENTS:
            r = results[client]
            med = statistics.median(r.walls)
            commands, counts = r.exchange
            detail = "%d, %.2f (%s)" % (commands, commands / files, ", ".join(
                "%s %d" % (k, v) for k, v in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))
                if k not in ("LOGIN", "DISCONNECT")))
            log("  %-9s %8.3fs %8.3fs %8.3fs %9.3f %8.3fs %8.3fs %7.1f MB  %s" % (
                client, med, min(r.walls), max(r.walls), med * 1000 / files,
                statistics.median(r.cpu), statistics.median(r.sim_cpu), max(r.rss_kb) / 1024, detail))
        for other in ("lftp", "curl"):
            log("  Tavorlin / %-4s = %s" % (other, verdict(ratio_of_runs(results, other),
                                                          case.ratio_targets[other])))
        rss_mb = max(results["tavorlin"].rss_kb) / 1024
        if case.rss_target_mb:
            log("  Tavorlin peak RSS = %.1f MB   (target <= %d MB: %s)"
                % (rss_mb, case.rss_target_mb, "met" if rss_mb <= case.rss_target_mb else "MISSED"))
        else:
            log("  Tavorlin peak RSS = %.1f MB" % rss_mb)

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

    # --- all ------------------------------------------------------------------------------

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
            return Case(key, "%s, link delay %d ms each way" % (title, delay_ms), direction, project,
                        template, delay_ms=delay_ms)

        many = {"ratio_targets": {"lftp": 0.8, "curl": 1.0}, "rss_target_mb": 20}
        # One entry per case, in the order they run: (key, how its case is made).
        makers = [
            ("send-small", lambda: send_with_old("send-small", a.files)),
            ("fetch-small", lambda: fetch("fetch-small", a.files)),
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
        servers = SERVERS if self.args.server == "all" else (self.args.server,)
        for kind in servers:
            if kind != "sim":
                log("%s: %s, on port %d of the run's namespace, as a terminal: a user of its own whose "
                    "login lands in /fr0/APP of a chroot that also holds /fr0/ETC, active mode only; no "
                    "Telnet restart (every client leaves it out)"
                    % (kind, server_version(self.repo, kind), REAL_FTP_PORT))
        transfers = not self.args.cases or any(c != "settings" for c in self.args.cases)
        summaries = []
        startup = window = None
        if transfers:
            cases = self.prepare()
            for kind in servers:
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
        self.print_summary(summaries, startup, window, settings)
        log()
        log("bench took %.0f s, load at the end %s" % (time.monotonic() - started, load_average()))

    def server_title(self):
        return SERVER_TITLES.get(self.server) or server_version(self.repo, self.server)

    def print_summary(self, summaries, startup, window=None, settings=None):
        log()
        log("== summary (medians of %d runs; the target beside each figure) ==" % self.args.runs)
        for title, summary in summaries:
            log()
            log("Terminal: %s" % title)
            self.print_table(summary)
        self.print_tail(startup, window, settings)

    def print_table(self, summary):
        """The cases of one terminal, as the README's table."""
        log()
        log("| case | files | Tavorlin | lftp | curl | Tavorlin / lftp | Tavorlin / curl | Tavorlin ms/file | Tavorlin peak RSS |")
        log("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        for case, results, _ in summary:
            med = {c: statistics.median(results[c].walls) for c in CLIENTS}
            rss = max(results["tavorlin"].rss_kb) / 1024
            ratios = ["%.2f (<= %.1f%s)" % (ratio_of_runs(results, other), case.ratio_targets[other],
                                            "" if ratio_of_runs(results, other) <= case.ratio_targets[other]
                                            else ", MISSED")
                      for other in ("lftp", "curl")]
            rss_text = "%.1f MB" % rss
            if case.rss_target_mb:
                rss_text += " (<= %d MB%s)" % (case.rss_target_mb,
                                               "" if rss <= case.rss_target_mb else ", MISSED")
            log("| %s | %d | %.3f s | %.3f s | %.3f s | %s | %s | %.2f | %s |" % (
                case.title, case.files(), med["tavorlin"], med["lftp"], med["curl"], ratios[0],
                ratios[1], med["tavorlin"] * 1000 / case.files(), rss_text))
        self.print_round_trips(summary, summary[0][2] if summary else "sim")

    def print_tail(self, startup, window, settings):
        if startup:
            log()
            log("Start-up, launch to window shown (11 stored terminals, the first reachable): "
                "%.0f ms (of which %.0f ms inside main())" % (startup[0] * 1000, startup[1] * 1000))
        if window:
            log()
            log("Window download of %d files, first LIST to reset: %.3f s against tavorlin-cli's %.3f s, "
                "window / tavorlin-cli = %.2f (target <= 1.05)"
                % (self.args.files, window[0], window[1], window[0] / window[1]))
        if settings:
            log()
            log("| projects in the settings | launch to window shown | shown to closed (lists saved) |")
            log("|---:|---:|---:|")
            for count, read, save in settings:
                log("| %s | %.0f ms | %.0f ms |" % ("{:,}".format(count), read * 1000, save * 1000))

    def print_round_trips(self, summary, kind):
        """Round trips per file from the two link delays: the extra time over the extra delay."""
        by_key = {case.key: (case, results) for case, results, _ in summary}
        low, high = DELAYS_MS
        rows = []
        for verb, direction in (("send", "download"), ("fetch", "upload")):
            minimum, early = MIN_ROUND_TRIPS[direction], MIN_ROUND_TRIPS_DATA_WITH_COMMAND[direction]
            pair = [by_key.get("%s-delay%d" % (verb, d)) for d in DELAYS_MS]
            if None in pair:
                continue
            files = pair[0][0].files()
            # Each direction is delayed, so a round trip grows by twice the difference.
            extra_rtt = 2 * (high - low) / 1000
            counts = []
            for client in CLIENTS:
                walls = [statistics.median(results[client].walls) for _, results in pair]
                trips = (walls[1] - walls[0]) / extra_rtt
                counts.append("%s %.2f (%.0f in all)" % (client, trips / files, trips))
            least = "%d" % minimum if minimum == early else \
                "%d, or %d when the data goes without waiting for the 150" % (minimum, early)
            # The floor holds for the simulator, which connects during PORT; a real server connects
            # on STOR or RETR, and lingers on its end of the data.
            rows.append("  %s: %s%s" % (verb, ", ".join(counts),
                                        "   (the least for a client that waits for each reply: %s)"
                                        % least if kind == "sim" else ""))
        if rows:
            log()
            log("Round trips per file, from the link delays %d ms and %d ms each way: the extra time "
                "of the run over its files and the extra round-trip time (the run's logins, listings "
                "and closing included):" % (low, high))
            for row in rows:
                log(row)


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
    p.add_argument("--delay-files", type=int, default=100,
                   help="small files of the cases with a link delay (default 100)")
    p.add_argument("--big-mb", type=int, default=256, help="size of the companion file (default 256)")
    p.add_argument("--case", dest="cases", action="append", default=[],
                   choices=CASES + ("settings",),
                   help="run only this case (repeatable)")
    p.add_argument("--no-startup", action="store_true", help="leave out the start-up figure")
    p.add_argument("--no-window", action="store_true",
                   help="leave out the window's download beside tavorlin-cli's")
    p.add_argument("--backup", action="store_true",
                   help="Tavorlin's downloads take their backup of the terminal first (the default of "
                        "the program; left out otherwise, as the other clients take none)")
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
