"""The terminals: the simulator, and vsftpd or proftpd set up as one with an account of the bench's."""

import ctypes
import os
import pwd
import re
import select
import signal
import socket
import subprocess
import threading
import time

from netns import HOST
from processes import SIM_START_TIMEOUT, end_process

LOGIN = "default"
PASSWORD = "secret"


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
