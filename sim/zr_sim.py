#!/usr/bin/python3
"""Simulated operator terminal: an FTP server and a Telnet console on one file-system folder.

Tests start it on loopback with free ports and read the chosen ports from the ready file; the demo
starts it on fixed ports. See sim/README.md.
"""

import sys

sys.dont_write_bytecode = True  # keep the source tree clean when run from it

import argparse  # noqa: E402
import logging  # noqa: E402
import os  # noqa: E402
import queue  # noqa: E402
import re  # noqa: E402
import signal  # noqa: E402
import threading  # noqa: E402
import warnings  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)  # asynchat, which pyftpdlib 1.5 builds on

from pyftpdlib.ioloop import IOLoop  # noqa: E402
from pyftpdlib.log import config_logging  # noqa: E402

from zr_common import EventLog  # noqa: E402
from zr_ftp import ETC_DIR, LOGIN_DIR, FtpSide  # noqa: E402
from zr_telnet import ECHO_FORMS, FLOOD_BYTES, TELNET_JUNK, TelnetSide  # noqa: E402

TICK = 0.05


def decode_escapes(line):
    """\\xNN in an --extra-line is the byte NN: NUL, CR and LF cannot pass through argv as such."""
    return re.sub(r"\\x([0-9A-Fa-f]{2})", lambda m: chr(int(m.group(1), 16)), line)


def byte_count(text):
    units = {"K": 1024, "M": 1024 ** 2, "G": 1024 ** 3}
    factor = units.get(text[-1:].upper(), 1)
    number = text[:-1] if factor > 1 else text
    try:
        value = int(number) * factor
    except ValueError:
        raise argparse.ArgumentTypeError("not a size: %r" % text)
    if value < 0:
        raise argparse.ArgumentTypeError("a size must not be negative: %r" % text)
    return value


def parse_rate(text):
    value = byte_count(text)
    if value < 1024:
        raise argparse.ArgumentTypeError("a rate of at least 1K, e.g. 512K or 10M: %r" % text)
    return value


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="zr_sim.py",
        description="Simulated operator terminal (FTP + Telnet) serving the folder --root. "
                    "Writes 'ftp=<port> telnet=<port>' to stdout and --ready-file once both "
                    "listen; ends at EOF on stdin (unless --stdin-ignore), SIGTERM or SIGINT.")
    p.add_argument("--root", required=True, help="folder that is the terminal's file system")
    p.add_argument("--host", default="127.0.0.1", help="address to listen on (default 127.0.0.1)")
    p.add_argument("--ftp-port", type=int, default=0, help="FTP port, 0 = any free port")
    p.add_argument("--telnet-port", type=int, default=0, help="Telnet port, 0 = any free port")
    p.add_argument("--login", default="default", help="FTP and Telnet login (default: default)")
    p.add_argument("--password", default="secret", help="FTP and Telnet password (default: secret)")
    p.add_argument("--ready-file", help="file that receives the ready line")
    p.add_argument("--log", help="file to which every received command is appended")
    p.add_argument("--restart-seconds", type=float, default=3.0,
                   help="how long FTP refuses connections after 'reset' (default 3)")
    p.add_argument("--log-times", action="store_true",
                   help="begin every log line with the time of the system's monotonic clock in seconds")
    p.add_argument("--stdin-ignore", action="store_true", help="keep running when stdin ends")
    p.add_argument("--rate-limit", type=parse_rate, default=0, metavar="RATE",
                   help="bytes per second on each data connection, in either direction "
                        "(suffix K or M for KiB or MiB; default: no limit), like a slow link")

    f = p.add_argument_group("faults")
    f.add_argument("--refuse-ftp", action="store_true", help="no FTP listener (port closed)")
    f.add_argument("--silent", action="store_true", help="FTP accepts connections, never sends")
    f.add_argument("--refuse-eprt", action="store_true", help="answer EPRT with 500")
    f.add_argument("--refuse-pasv", action="store_true", help="answer PASV and EPSV with 500")
    f.add_argument("--refuse-pipelining", action="store_true",
                   help="read one command per write: what follows the first is dropped")
    f.add_argument("--hold-transfers", action="store_true",
                   help="commands that come during a transfer wait until its end")
    f.add_argument("--reply-delay", type=float, default=0, metavar="MS",
                   help="every FTP reply goes MS milliseconds after it was made, in order, as over a "
                        "slow link")
    f.add_argument("--hold-first-upload", action="store_true",
                   help="as --hold-transfers until an upload that held a command has ended; "
                        "then PORT during a transfer gets 450 at once")
    f.add_argument("--read-later", choices=("426", "226"),
                   help="as --hold-transfers until an upload that held a command has ended; then a "
                        "PORT during an upload ends that upload at once, keeping nothing of it, with "
                        "426 or with 226 as if it were whole, and is taken")
    f.add_argument("--extra-dele-reply", action="append", default=[], metavar="NAME",
                   help="answer DELE of NAME twice (repeatable)")
    f.add_argument("--reply-before-pwd", action="store_true",
                   help="send an unasked 200 before the reply to the first PWD")
    f.add_argument("--reply-before-226", action="append", default=[], metavar="NAME",
                   help="keep STOR of NAME whole, but send an unasked 200 before its 226 (repeatable)")
    f.add_argument("--reset-in-dele", type=int, default=0, metavar="N",
                   help="after N DELEs answered, delete the files of those that follow without "
                        "answering, then reset the connection")
    f.add_argument("--hang", action="append", default=[], metavar="COMMAND",
                   help="never reply to this FTP command (repeatable)")
    f.add_argument("--fail-dele", action="append", default=[], metavar="NAME",
                   help="answer DELE of NAME with 550 (repeatable)")
    f.add_argument("--fail-stor", action="append", default=[], metavar="NAME",
                   help="answer STOR of NAME with 550 (repeatable)")
    f.add_argument("--fail-retr", action="append", default=[], metavar="NAME",
                   help="answer RETR of NAME with 550 (repeatable)")
    f.add_argument("--drop-data", action="append", default=[], metavar="NAME",
                   help="break off RETR/STOR of NAME half-way and answer 426 (repeatable)")
    f.add_argument("--short-stor", action="append", default=[], metavar="NAME",
                   help="answer STOR of NAME with 226 but keep only half of it (repeatable)")
    f.add_argument("--lose-stor", action="append", default=[], metavar="NAME",
                   help="answer STOR of NAME with 226 but keep nothing of it (repeatable)")
    f.add_argument("--short-retr", action="append", default=[], metavar="NAME",
                   help="send only the first half of NAME on RETR, then 226 (repeatable)")
    f.add_argument("--refuse-rnfr", action="store_true",
                   help="answer RNFR with 502: a terminal that does not rename files")
    f.add_argument("--full-after", type=byte_count, default=None, metavar="SIZE",
                   help="the terminal's storage is full once STOR has written SIZE bytes in all (a "
                        "number, or with K, M or G): the STOR that goes past it keeps what fitted and "
                        "is answered with --full-code, as is every STOR after it")
    f.add_argument("--full-code", type=int, choices=(452, 552), default=552,
                   help="the reply of a STOR that finds the storage full (default 552)")
    f.add_argument("--cut-after", type=int, default=None, metavar="N",
                   help="serve N FTP commands (counted over every connection), then reset the "
                        "connection when the next one arrives, as a pulled cable would; once")
    f.add_argument("--max-sessions", type=int, default=0, metavar="N",
                   help="take at most N logged-in FTP sessions at once: a login beyond them is "
                        "answered with --max-sessions-code and the connection closed (0: no limit)")
    f.add_argument("--max-sessions-code", type=int, choices=(421, 530), default=421,
                   help="the reply of a login beyond --max-sessions (default 421)")
    f.add_argument("--cut-session", type=int, default=0, metavar="N",
                   help="the N-th FTP login of the run is reset at its second STOR, after the 150 and "
                        "part of the data, as a pulled cable would")
    f.add_argument("--refuse-stor-session", type=int, default=0, metavar="N",
                   help="the N-th FTP login of the run answers every STOR with 550")
    p.add_argument("--log-kept", action="store_true",
                   help="log FTP KEPT N NAME for each STOR whose file arrived whole, N the login "
                        "that sent it (1: the first of the run), and FTP GAVE N NAME for each RETR "
                        "sent whole")
    f.add_argument("--extra-line", action="append", default=[], metavar="LINE",
                   help="raw line appended to every listing of the login directory (repeatable); "
                        "\\xNN stands for the byte NN (hex), e.g. \\x00 or \\x0d")
    p.add_argument("--listing", choices=("terminal", "unix", "dos"), default="terminal",
                   help="the form of LIST: the terminal's fixed columns (default), a common server's "
                        "ls -l lines, or the DOS form; in the last two, patterns are matched with "
                        "case and \"*.*\" needs a dot, and no leading lines come first")
    f.add_argument("--folder", action="append", default=[], metavar="NAME",
                   help="a folder NAME in the login directory, made at start (repeatable)")
    f.add_argument("--pwd-unquoted", action="store_true",
                   help="answer PWD with the directory not in quotes")
    f.add_argument("--flood-listing", type=byte_count, default=0, metavar="SIZE",
                   help="the login directory's LIST data goes on with SIZE bytes of bare CR LF "
                        "(a number, or with K, M or G)")
    f.add_argument("--trickle", type=float, default=0, metavar="SECONDS",
                   help="RETR and LIST data go out one byte every SECONDS")
    f.add_argument("--trickle-stor", type=float, default=0, metavar="SECONDS",
                   help="STOR data is read one byte every SECONDS (a terminal that takes data slowly)")
    f.add_argument("--telnet-refuse", action="store_true", help="no Telnet listener (port closed)")
    f.add_argument("--telnet-no-echo", action="store_true", help="Telnet does not echo lines")
    f.add_argument("--echo-password", action="store_true",
                   help="Telnet echoes the password line too (it does not by default)")
    f.add_argument("--telnet-junk", action="append", default=[], choices=TELNET_JUNK,
                   help="Telnet also sends: nul = NUL bytes in the banner and after each echo, "
                        "iac = option negotiation (IAC DO/WILL) before the banner and IAC GA after "
                        "each echo, flood = %d MiB of text after Welcome! (repeatable)"
                        % (FLOOD_BYTES // (1024 * 1024)))
    f.add_argument("--echo-password-split", choices=("halves", "bytes"),
                   help="Telnet echoes the password line in two segments, or one byte per "
                        "segment, 20 ms apart (implies --echo-password)")
    f.add_argument("--echo-password-form", choices=ECHO_FORMS,
                   help="Telnet echoes the password line in another form: glued = without its line "
                        "end, so Welcome! follows at once; twice = twice in a row; in-word = inside "
                        "a word (xxPASSWORDyy); crlf = broken by a CR LF in its middle "
                        "(implies --echo-password)")
    f.add_argument("--welcome-case", action="store_true", help="Telnet greets with WELCOME!")
    f.add_argument("--welcome-split", action="store_true",
                   help="Telnet sends 'Wel' and 'come!' 300 ms apart")

    args = p.parse_args(argv)
    for name in ("ftp_port", "telnet_port"):
        if not 0 <= getattr(args, name) <= 65535:
            p.error("--%s must be between 0 and 65535" % name.replace("_", "-"))
    if args.restart_seconds < 0:
        p.error("--restart-seconds must not be negative")
    if args.cut_after is not None and args.cut_after < 0:
        p.error("--cut-after must not be negative")
    if args.trickle < 0 or args.trickle_stor < 0:
        p.error("--trickle and --trickle-stor must not be negative")
    for name in args.folder:
        if not name or name in (".", "..") or "/" in name or "\\" in name:
            p.error("--folder takes a plain name: %r" % name)
    for line in args.extra_line:
        if "\r" in line or "\n" in line:
            p.error("--extra-line must not hold CR or LF (write \\x0d or \\x0a): %r" % line)
        try:
            line.encode("latin-1")
        except UnicodeEncodeError:
            p.error("--extra-line must be ISO 8859-1 text: %r" % line)
    args.extra_line = [decode_escapes(line) for line in args.extra_line]
    if os.path.exists(args.root) and not os.path.isdir(args.root):
        p.error("--root %s is not a folder" % args.root)
    return args


class Terminal:
    """Settings and shared state of one simulated terminal, read by both services."""

    def __init__(self, args, log):
        self.root = os.path.realpath(args.root)
        self.login = args.login
        self.password = args.password
        self.log = log
        self.restart_seconds = args.restart_seconds
        self.rate_limit = args.rate_limit
        self.refuse_ftp = args.refuse_ftp
        self.silent = args.silent
        self.refuse_eprt = args.refuse_eprt
        self.refuse_pasv = args.refuse_pasv
        self.refuse_pipelining = args.refuse_pipelining
        self.hold_transfers = args.hold_transfers
        self.reply_delay = args.reply_delay / 1000.0
        self.hold_first_upload = args.hold_first_upload
        self.read_later = args.read_later
        self.extra_dele_reply = [n.lower() for n in args.extra_dele_reply]
        self.reply_before_pwd = args.reply_before_pwd
        self.reply_before_226 = [n.lower() for n in args.reply_before_226]
        self.reset_in_dele = args.reset_in_dele
        self.hang = {c.upper() for c in args.hang}
        self.fail_dele = {n.lower() for n in args.fail_dele}
        self.fail_stor = {n.lower() for n in args.fail_stor}
        self.fail_retr = {n.lower() for n in args.fail_retr}
        self.drop_data = {n.lower() for n in args.drop_data}
        self.short_stor = {n.lower() for n in args.short_stor}
        self.lose_stor = {n.lower() for n in args.lose_stor}
        self.short_retr = {n.lower() for n in args.short_retr}
        self.refuse_rnfr = args.refuse_rnfr
        self.full_after = args.full_after
        self.full_code = args.full_code
        self.stored_bytes = 0  # what STOR has written, against full_after
        self.cut_after = args.cut_after
        self.commands_seen = 0  # against cut_after
        self.extra_lines = list(args.extra_line)
        self.max_sessions = args.max_sessions
        self.max_sessions_code = args.max_sessions_code
        self.cut_session = args.cut_session
        self.refuse_stor_session = args.refuse_stor_session
        self.log_kept = args.log_kept
        self.logins_seen = 0  # FTP logins of the run, numbering the sessions
        self.sessions_open = 0  # logged-in FTP sessions now, against max_sessions
        self.listing = args.listing
        self.telnet_refuse = args.telnet_refuse
        self.telnet_no_echo = args.telnet_no_echo
        self.echo_password = (args.echo_password or args.echo_password_split is not None
                              or args.echo_password_form is not None)
        self.echo_password_split = args.echo_password_split
        self.echo_password_form = args.echo_password_form
        self.pwd_unquoted = args.pwd_unquoted
        self.flood_listing = args.flood_listing
        self.trickle = args.trickle
        self.trickle_stor = args.trickle_stor
        self.telnet_junk = set(args.telnet_junk)
        self.welcome_case = args.welcome_case
        self.welcome_split = args.welcome_split
        self._restarts = queue.Queue()

    def request_restart(self):
        """Called from a Telnet thread; returns once the FTP side has gone down."""
        done = threading.Event()
        self._restarts.put(done)
        done.wait(2.0)

    def pending_restarts(self):
        while True:
            try:
                yield self._restarts.get_nowait()
            except queue.Empty:
                return


def write_ready(path, line):
    tmp = "%s.%d.tmp" % (path, os.getpid())
    with open(tmp, "w") as f:
        f.write(line + "\n")
    os.replace(tmp, path)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    config_logging(level=logging.WARNING)
    try:
        for d in (LOGIN_DIR, ETC_DIR) + tuple(LOGIN_DIR + "/" + n for n in args.folder):
            os.makedirs(os.path.join(args.root, d.lstrip("/")), exist_ok=True)
    except OSError as err:
        print("zr_sim.py: cannot create the terminal's folders in %s: %s" % (args.root, err),
              file=sys.stderr)
        return 1

    try:
        log = EventLog(args.log, args.log_times)
    except OSError as err:
        print("zr_sim.py: cannot open the log %s: %s" % (args.log, err), file=sys.stderr)
        return 1
    terminal = Terminal(args, log)
    stop = threading.Event()
    ioloop = IOLoop()
    try:
        ftp = FtpSide(terminal, ioloop, args.host, args.ftp_port)
        telnet = TelnetSide(terminal, args.host, args.telnet_port)
    except OSError as err:
        print("zr_sim.py: cannot listen on %s: %s" % (args.host, err), file=sys.stderr)
        return 1

    cut_now = threading.Event()
    # SIGUSR1 cuts every FTP connection at once, at a moment the caller picks.
    signal.signal(signal.SIGUSR1, lambda *_: cut_now.set())
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    if not args.stdin_ignore:
        def watch_stdin():
            # The starter holds our stdin open; when it ends (or dies), so do we.
            # Raw reads: a daemon thread blocked inside the buffered stdin aborts interpreter exit.
            try:
                while os.read(0, 65536):
                    pass
            except OSError:
                pass
            stop.set()
        threading.Thread(target=watch_stdin, name="stdin", daemon=True).start()

    ready = "ftp=%d telnet=%d" % (ftp.port, telnet.port)
    if args.ready_file:
        try:
            write_ready(args.ready_file, ready)
        except OSError as err:
            print("zr_sim.py: cannot write the ready file %s: %s" % (args.ready_file, err),
                  file=sys.stderr)
            return 1
    print(ready, flush=True)

    next_task = None
    while not stop.is_set():
        for done in terminal.pending_restarts():
            ftp.restart(terminal.restart_seconds)
            done.set()
        if cut_now.is_set():
            cut_now.clear()
            ftp.cut_all()
        ftp.tick()
        # A rate-limited data connection waits on a timer; the loop must wake for it.
        wait = TICK if next_task is None else min(TICK, next_task)
        if ioloop.socket_map:
            ioloop.poll(wait)
        else:
            stop.wait(wait)
        next_task = ioloop.sched.poll()

    telnet.close()
    ftp.close()
    ioloop.close()
    log.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
