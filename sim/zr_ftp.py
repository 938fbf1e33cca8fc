"""The terminal's FTP server: pyftpdlib with the terminal's listings, code page and faults."""

import asynchat
import collections
import fnmatch
import logging
import os
import socket
import struct
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FileProducer, FTPHandler
from pyftpdlib.servers import FTPServer

from zr_common import reserve_port

LOGIN_DIR = "/fr0/APP"
ETC_DIR = "/fr0/ETC"

# A dropped upload is cut after this much, or at the end of a smaller file.
DROP_STOR_LIMIT = 64 * 1024

_MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")
_logger = logging.getLogger("pyftpdlib")


def matches(name, pattern, form="terminal"):
    """The terminal compares names and patterns without regard to case; "*.*" is every entry,
    also one without a dot in its name. A common server matches as its shell would: with case,
    and "*.*" only where the name holds a dot."""
    if form != "terminal":
        return fnmatch.fnmatchcase(name, pattern)
    return pattern == "*.*" or fnmatch.fnmatchcase(name.lower(), pattern.lower())


def format_entry(name, is_dir, size, mtime):
    """One listing line in the fixed columns: the name always starts at character 58."""
    tm = time.gmtime(mtime)
    size = min(max(size, 0), 9999999999)
    return "%srw-rw-rw-   1 root     root     %10d %s %02d %02d:%02d %s" % (
        "d" if is_dir else "-", size, _MONTHS[tm.tm_mon - 1], tm.tm_mday, tm.tm_hour, tm.tm_min,
        name)


def format_unix_entry(name, is_dir, size, mtime, now=None):
    """An ls -l line as common servers write it: fields as wide as they need, the time of the day
    for a recent file and the year for an older one."""
    tm = time.gmtime(mtime)
    recent = abs((now if now is not None else time.time()) - mtime) < 180 * 24 * 3600
    when = "%02d:%02d" % (tm.tm_hour, tm.tm_min) if recent else " %d" % tm.tm_year
    return "%s %4d %-8s %-8s %8d %s %2d %s %s" % (
        "drwxr-xr-x" if is_dir else "-rw-r--r--", 2 if is_dir else 1, "ftp", "ftp",
        4096 if is_dir else size, _MONTHS[tm.tm_mon - 1], tm.tm_mday, when, name)


def format_dos_entry(name, is_dir, size, mtime):
    """A line of the DOS form: date, time with AM or PM, <DIR> or the size, the name."""
    tm = time.gmtime(mtime)
    hour = tm.tm_hour % 12 or 12
    stamp = "%02d-%02d-%02d  %02d:%02d%s" % (tm.tm_mon, tm.tm_mday, tm.tm_year % 100, hour, tm.tm_min,
                                           "PM" if tm.tm_hour >= 12 else "AM")
    return "%s %s %s" % (stamp, "      <DIR>         " if is_dir else "%20d" % size, name)


_FORMATS = {"terminal": format_entry, "unix": format_unix_entry, "dos": format_dos_entry}


def _entry_of(path, name, form="terminal"):
    st = os.stat(path)
    is_dir = os.path.isdir(path)
    return _FORMATS[form](name, is_dir, 0 if is_dir else st.st_size, st.st_mtime)


class HalfFileProducer(FileProducer):
    """Streams only the first half of a file, for a download that breaks off."""

    def __init__(self, file, limit):
        FileProducer.__init__(self, file, "i")
        self._left = limit

    def more(self):
        if self._left <= 0:
            return b""
        data = self.file.read(min(self.buffer_size, self._left))
        self._left -= len(data)
        return data


class FloodProducer:
    """The listing, then `size` bytes of bare line ends: a terminal whose LIST runs away."""

    CHUNK = b"\r\n" * 32768

    def __init__(self, listing, size):
        self._listing = listing
        self._left = size

    def more(self):
        if self._listing:
            data, self._listing = self._listing, b""
            return data
        if self._left <= 0:
            return b""
        data = self.CHUNK[:self._left]
        self._left -= len(data)
        return data


class TrickleProducer:
    """One byte every `seconds`: data that never stops coming and never gets anywhere.

    The pause blocks the whole FTP side, which is what a terminal this slow amounts to anyway."""

    def __init__(self, read, seconds):
        self._read = read  # returns up to n bytes, b"" at the end
        self._seconds = seconds

    def more(self):
        data = self._read(1)
        if data:
            time.sleep(self._seconds)
        return data


def bytes_reader(data):
    view = {"at": 0}

    def read(n):
        start = view["at"]
        view["at"] = start + n
        return data[start:start + n]
    return read


class SimDtpHandler(DTPHandler):
    """Data connection that stores and sends bytes unchanged, can break off half-way, and keeps
    to the terminal's data rate limit when one is set."""

    def __init__(self, sock, cmd_channel):
        self._rate = cmd_channel.terminal.rate_limit
        self._moved = 0
        self._started = None
        self._throttle = None
        self._late = False
        DTPHandler.__init__(self, sock, cmd_channel)
        if self._rate:
            # Small pieces, so that the rate holds over every tenth of a second and not only on
            # average over a whole second.
            piece = max(512, min(65536, self._rate // 20))
            self.ac_in_buffer_size = piece
            self.ac_out_buffer_size = piece

    def recv(self, buffer_size):
        slow = self.cmd_channel.terminal.trickle_stor if self.receive else 0
        chunk = DTPHandler.recv(self, 1 if slow else buffer_size)
        if slow and chunk and not self._closed:
            # Out of the loop until the next byte is due; the rest of the FTP side goes on.
            self.del_channel()
            self._throttle = self.ioloop.call_later(slow, self._resume, _errback=self.handle_error)
            return chunk
        self._count(len(chunk))
        return chunk

    def send(self, data):
        sent = DTPHandler.send(self, data)
        self._count(sent)
        return sent

    def _count(self, size):
        """Past the rate, the channel leaves the loop until the bytes moved are due."""
        if not self._rate or not size:
            return
        now = time.monotonic()
        if self._started is None:
            self._started = now
        self._moved += size
        ahead = self._moved / self._rate - (now - self._started)
        if ahead > 0.005 and self._throttle is None and not self._closed:
            self.del_channel()
            self._throttle = self.ioloop.call_later(ahead, self._resume, _errback=self.handle_error)

    def _resume(self):
        self._throttle = None
        if not self._closed:
            self.add_channel(events=self.ioloop.READ if self.receive else self.ioloop.WRITE)

    def close(self):
        if self._throttle is not None and not self._throttle.cancelled:
            self._throttle.cancel()
        self._throttle = None
        DTPHandler.close(self)

    def enable_receiving(self, type, cmd):
        # The terminal keeps exactly what it receives, in TYPE A as in TYPE I.
        DTPHandler.enable_receiving(self, "i", cmd)

    def _dropping(self):
        return getattr(self.cmd_channel, "drop_transfer", False)

    def handle_read(self):
        before = self.tot_bytes_received
        DTPHandler.handle_read(self)
        if self.receive and self._past_space(self.tot_bytes_received - before):
            return
        channel = self.cmd_channel
        if channel._cut_in_data and self.receive and not self._closed and self.tot_bytes_received:
            # --cut-session: the link goes with part of the file in.
            channel._cut_in_data = False
            if self.file_obj is not None and not self.file_obj.closed:
                self.file_obj.flush()
            channel._cut()
            return
        if self._dropping() and self.receive and not self._closed \
                and self.tot_bytes_received >= DROP_STOR_LIMIT:
            self._break_off()

    handle_read_event = handle_read  # the base class binds its own handle_read under this name

    def handle_close(self):
        channel = self.cmd_channel
        if ((channel.terminal.hold_first_upload or channel.terminal.read_later) and self.receive
                and not self._closed
                and channel._held_in_upload and self._throttle is None and not self._late):
            # The end of a later upload is taken a moment late, so that what the client sends
            # right after the data comes while the transfer is still open.
            self._late = True
            self.del_channel()
            self._throttle = self.ioloop.call_later(0.3, self._end_late, _errback=self.handle_error)
            return
        if self._dropping() and not self._closed:
            self._break_off()
        else:
            DTPHandler.handle_close(self)

    def _end_late(self):
        self._throttle = None
        if not self._closed:
            self.add_channel()
            self.handle_close()

    def _past_space(self, received):
        """Counts stored bytes against the terminal's space; past it, the file keeps what fitted
        and the STOR is answered as a full terminal answers."""
        t = self.cmd_channel.terminal
        if t.full_after is None or not received or self._closed:
            return False
        t.stored_bytes += received
        excess = t.stored_bytes - t.full_after
        if excess <= 0:
            return False
        t.stored_bytes = t.full_after
        if self.file_obj is not None and not self.file_obj.closed:
            self.file_obj.flush()
            self.file_obj.truncate(max(0, self.tot_bytes_received - excess))
        self.transfer_finished = False
        self._resp = ("%d Insufficient storage space." % t.full_code, _logger.info)
        t.log.write("FTP FULL")
        self.close()
        return True

    def _break_off(self):
        if self.receive and self.file_obj is not None and not self.file_obj.closed:
            self.file_obj.truncate(self.tot_bytes_received // 2)
        self.transfer_finished = False
        self._resp = ("426 Connection closed; transfer aborted.", _logger.info)
        # Closing with unread data left makes the kernel reset the link, as a broken cable would.
        self.close()


class SimFtpHandler(FTPHandler):
    """Command channel of the terminal. Configured per run through the `terminal` attribute."""

    terminal = None
    banner = "FTP server ready."
    dtp_handler = SimDtpHandler
    use_sendfile = False  # sendfile would bypass the half-file producer
    auth_failed_timeout = 0
    tcp_no_delay = True

    def __init__(self, *args, **kwargs):
        self.drop_transfer = False
        self._raw_arg = ""
        self._logged_end = False
        self._transfer_open = None  # the STOR, RETR, LIST or NLST that said yes and has not ended
        self._held_in_upload = False  # an upload has ended that held a command
        self._held = []  # command lines that came during a transfer, run at its end
        self._port_refused = False  # a PORT refused during a transfer: the next transfer has no port
        self._pwd_answered = False
        self._unasked_before_226 = False  # --reply-before-226: the running STOR's 226 follows a 200
        self._deles = 0  # DELEs answered, for --reset-in-dele
        self._silent = False  # replies are dropped: the connection is about to be reset
        self._delayed = collections.deque()  # --reply-delay: (when it goes, reply bytes)
        self._close_when_sent = False  # the connection ends once the delayed replies have gone
        self._session_no = 0  # which login of the run this session is; 0: not logged in
        self._stors = 0  # STORs of this session, for --cut-session
        self._cut_in_data = False  # --cut-session: cut once the running STOR's first data is in
        FTPHandler.__init__(self, *args, **kwargs)

    # --- code page: the terminal speaks ISO 8859-1 on the control channel

    def decode(self, data):
        return data.decode("latin-1")

    def push(self, s):
        if self._silent:
            return
        data = s.encode("latin-1", "replace")
        delay = self.terminal.reply_delay
        if not delay:
            asynchat.async_chat.push(self, data)
            return
        self._delayed.append((time.monotonic() + delay, data))
        if len(self._delayed) == 1:
            self.ioloop.call_later(delay, self._push_delayed, _errback=self.handle_error)

    def _push_delayed(self):
        if self._closed:
            self._delayed.clear()
            return
        now = time.monotonic()
        while self._delayed and self._delayed[0][0] <= now + 0.0005:
            asynchat.async_chat.push(self, self._delayed.popleft()[1])
        if self._delayed:
            self.ioloop.call_later(self._delayed[0][0] - now, self._push_delayed,
                                   _errback=self.handle_error)
        elif self._close_when_sent:
            FTPHandler.close_when_done(self)

    def close_when_done(self):
        if self._delayed:
            self._close_when_sent = True  # after the 221 that is still on its way
            return
        FTPHandler.close_when_done(self)

    def respond(self, resp, *args, **kwargs):
        if self._unasked_before_226 and resp.startswith("226"):
            self._unasked_before_226 = False
            FTPHandler.respond(self, "200 NOOP ok.")
        return FTPHandler.respond(self, resp, *args, **kwargs)

    def _reset(self):
        """Closes the link as a broken cable would: the client gets a reset."""
        if self._closed:
            return
        try:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        self.close()

    def _end_upload_now(self):
        """--read-later: the upload that is running ends here, with nothing of it kept."""
        dtp = self.data_channel
        if dtp is None or not dtp.receive or dtp._closed:
            return
        if dtp.file_obj is not None and not dtp.file_obj.closed:
            dtp.file_obj.truncate(0)
        dtp.transfer_finished = self.terminal.read_later == "226"
        dtp._resp = ("226 Transfer complete." if dtp.transfer_finished
                     else "426 Connection closed; transfer aborted.", _logger.info)
        dtp.close()

    # --- connection and command intake

    def recv(self, buffer_size):
        data = FTPHandler.recv(self, buffer_size)
        if self.terminal.refuse_pipelining:
            # A terminal that reads a command per write: the rest of the write is gone unanswered.
            end = data.find(b"\n")
            if end != -1 and end + 1 < len(data):
                self.terminal.log.write("FTP DROPPED %d" % data[end + 1:].count(b"\n"))
                data = data[:end + 1]
        return data

    def handle(self):
        if self.terminal.silent:
            self.on_connect()
            return
        FTPHandler.handle(self)

    def found_terminator(self):
        line = b"".join(self._in_buffer).decode("latin-1")
        cmd = line.split(" ")[0].upper()
        arg = line[len(cmd) + 1:]
        t = self.terminal
        if self._transfer_open and t.read_later and self._held_in_upload and cmd == "PORT":
            self._end_upload_now()
        if self._transfer_open and (t.hold_transfers or t.hold_first_upload or t.read_later):
            self._in_buffer = []
            self._in_buffer_len = 0
            if t.hold_first_upload and self._held_in_upload and cmd in ("PORT", "NOOP"):
                # After the first upload that held one, as a server that reads commands during
                # a transfer.
                self.terminal.log.write("FTP " + cmd + (" " + arg if arg else ""))
                if cmd == "PORT":
                    self._port_refused = True
                    self.respond("450 PORT: data transfer in progress")
                else:
                    self.respond("200 NOOP: data transfer in progress")
                return
            self._held.append(line.encode("latin-1"))
            return
        self.terminal.log.write("FTP " + cmd + (" " + arg if arg else ""))
        t.commands_seen += 1
        if t.cut_after is not None and t.commands_seen > t.cut_after:
            t.cut_after = None
            self._cut()
            return

        refused = (cmd == "EPRT" and t.refuse_eprt) or (cmd in ("PASV", "EPSV") and t.refuse_pasv)
        if t.silent or cmd in t.hang or refused:
            self._in_buffer = []
            self._in_buffer_len = 0
            if refused:
                self.respond('500 Command "%s" not understood.' % cmd)
            return
        self._raw_arg = arg
        FTPHandler.found_terminator(self)
        if cmd in ("STOR", "RETR", "LIST", "NLST") and self._last_response[:1] == "1":
            self._transfer_open = cmd

    def _cut(self):
        """Drops the connection with a reset, its data connection with it, as a pulled cable would
        look to the client once it notices."""
        self.terminal.log.write("FTP CUT")
        for sock in (self.socket, getattr(self.data_channel, "socket", None)):
            if sock is not None:
                try:
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                except OSError:
                    pass
        self._in_buffer = []
        self._in_buffer_len = 0
        self.close()

    def handle_auth_success(self, home, password, msg_login):
        t = self.terminal
        if t.max_sessions and t.sessions_open >= t.max_sessions:
            # A terminal that serves only so many sessions at once.
            t.log.write("FTP REFUSED SESSION %d" % (t.sessions_open + 1))
            if t.max_sessions_code == 530:
                self.respond("530 Too many sessions.")
                self.close_when_done()
            else:
                self.respond("421 Too many sessions, closing control connection.")
                self.close_when_done()
            return
        t.sessions_open += 1
        t.logins_seen += 1
        self._session_no = t.logins_seen
        # Logged before the 230 goes out: a client that has its reply finds the line in the log.
        t.log.write("FTP LOGIN " + self.username)
        FTPHandler.handle_auth_success(self, home, password, msg_login)

    def on_login(self, username):
        self.fs.cwd = LOGIN_DIR

    def close(self):
        if not self._closed and self._session_no:
            self.terminal.sessions_open -= 1
            self._session_no = 0
        if not self._closed and not self._logged_end and self.remote_ip:
            self._logged_end = True
            self.terminal.log.write("FTP DISCONNECT")
        FTPHandler.close(self)

    def _on_dtp_connection(self):
        connector = self._dtp_connector
        FTPHandler._on_dtp_connection(self)
        if connector is not None and self.data_channel is not None \
                and connector.socket is self.data_channel.socket:
            # The connector has handed its socket to the data channel. Closed at the next PORT, it
            # would take its old descriptor out of the loop, by then perhaps another session's
            # connect: that session would wait for ever. Several sessions at once reuse them fast.
            connector._fileno = None
            connector._closed = True
            self._dtp_connector = None

    def _on_dtp_close(self):
        self.drop_transfer = False
        FTPHandler._on_dtp_close(self)
        if not self._transfer_open:
            return
        if self._transfer_open == "STOR" and self._held:
            self._held_in_upload = True
        self._transfer_open = None
        held, self._held = self._held, []
        for i, line in enumerate(held):
            if self._transfer_open:  # one of them opened a transfer: the rest wait for its end
                self._held = held[i:] + self._held
                return
            self._in_buffer = [line]
            self._in_buffer_len = len(line)
            self.found_terminator()

    # --- commands

    def ftp_FEAT(self, line):
        features = ["MDTM", "REST STREAM", "SIZE", "TVFS"]
        if not self.terminal.refuse_eprt:
            features.append("EPRT")
        if not self.terminal.refuse_pasv:
            features.append("EPSV")
        self.push("211-Features supported:\r\n")
        self.push("".join(" %s\r\n" % f for f in sorted(features)))
        self.respond("211 End FEAT.")

    def _failing(self, names):
        name = self._raw_arg.rstrip("/").split("/")[-1]
        return name.lower() in names

    def ftp_PWD(self, line):
        if self.terminal.reply_before_pwd and not self._pwd_answered:
            self.respond("200 NOOP ok.")
        self._pwd_answered = True
        if self.terminal.pwd_unquoted:
            self.respond("257 %s is the current directory." % self.fs.cwd)
            return None
        return FTPHandler.ftp_PWD(self, line)

    def ftp_DELE(self, path):
        t = self.terminal
        if self._failing(t.fail_dele):
            self.respond("550 Cannot delete %s." % self._raw_arg)
            return None
        if t.reset_in_dele and self._deles >= t.reset_in_dele and not self._silent:
            # The replies from here on are lost with the link; the files still go.
            self._silent = True
            self.ioloop.call_later(0.3, self._reset, _errback=self.handle_error)
        result = FTPHandler.ftp_DELE(self, path)
        self._deles += 1
        if self._failing(t.extra_dele_reply):
            self.respond("250 DELE command successful.")
        return result

    def ftp_RNFR(self, path):
        if self.terminal.refuse_rnfr:
            self.respond("502 Command not implemented.")
            return None
        return FTPHandler.ftp_RNFR(self, path)

    def ftp_STOR(self, file, mode="w"):
        t = self.terminal
        if t.full_after is not None and t.stored_bytes >= t.full_after:
            self.respond("%d Insufficient storage space." % t.full_code)
            return None
        if self._port_refused:
            # The port of the transfer before is gone: the file is created, empty, and no data comes.
            self._port_refused = False
            open(file, "wb").close()
            self.respond("425 Can't open data connection.")
            return None
        if self._failing(self.terminal.fail_stor) or (
                t.refuse_stor_session and self._session_no == t.refuse_stor_session):
            self.respond("550 Cannot store %s." % self._raw_arg)
            return None
        self._stors += 1
        result = FTPHandler.ftp_STOR(self, file, mode)
        if result is not None and t.cut_session and self._session_no == t.cut_session \
                and self._stors == 2:
            self._cut_in_data = True
        if result is not None and self._failing(self.terminal.drop_data):
            self.drop_transfer = True
        if result is not None and self._failing(self.terminal.reply_before_226):
            self._unasked_before_226 = True
        return result

    def on_file_received(self, file):
        # Called once the data connection has closed and before the next command is read, so a
        # listing that follows the 226 already sees what the terminal kept.
        name = os.path.basename(file).lower()
        if self.terminal.log_kept:
            self.terminal.log.write("FTP KEPT %d %s" % (self._session_no, os.path.basename(file)))
        if name in self.terminal.short_stor:
            size = os.path.getsize(file)
            with open(file, "r+b") as f:
                f.truncate(size // 2)
        elif name in self.terminal.lose_stor:
            os.remove(file)

    def on_file_sent(self, file):
        if self.terminal.log_kept:
            self.terminal.log.write("FTP GAVE %d %s" % (self._session_no, os.path.basename(file)))

    def ftp_RETR(self, file):
        if self._failing(self.terminal.fail_retr):
            self.respond("550 Cannot read %s." % self._raw_arg)
            return None
        rest_pos = self._restart_position
        self._restart_position = 0
        try:
            fd = self.run_as_current_user(self.fs.open, file, "rb")
        except OSError as err:
            self.respond("550 %s." % (err.strerror or "Cannot read file"))
            return None
        try:
            if rest_pos:
                fd.seek(rest_pos)
            if self._failing(self.terminal.drop_data):
                size = os.fstat(fd.fileno()).st_size
                producer = HalfFileProducer(fd, max(1, (size - rest_pos) // 2))
                self.drop_transfer = True
            elif self.terminal.trickle:
                producer = TrickleProducer(fd.read, self.terminal.trickle)
            elif self._failing(self.terminal.short_retr):
                size = os.fstat(fd.fileno()).st_size
                producer = HalfFileProducer(fd, (size - rest_pos) // 2)
            else:
                producer = FileProducer(fd, "i")
            self.push_dtp_data(producer, isproducer=True, file=fd, cmd="RETR")
            return file
        except Exception:
            fd.close()
            raise

    def ftp_LIST(self, path):
        data = self._listing(details=True)
        if data is None:
            return None
        t = self.terminal
        if t.trickle:
            self.push_dtp_data(TrickleProducer(bytes_reader(data), t.trickle), isproducer=True, cmd="LIST")
        elif t.flood_listing and self._in_login_directory():
            self.push_dtp_data(FloodProducer(data, t.flood_listing), isproducer=True, cmd="LIST")
        else:
            self.push_dtp_data(data, cmd="LIST")
        return path

    def _in_login_directory(self):
        return os.path.realpath(self.fs.ftp2fs(self.fs.cwd)) == \
            os.path.realpath(self.fs.ftp2fs(LOGIN_DIR))

    def ftp_NLST(self, path):
        data = self._listing(details=False)
        if data is not None:
            self.push_dtp_data(data, cmd="NLST")
            return path
        return None

    def _listing(self, details):
        """The listing of the current directory (or of the argument's directory) that matches
        the argument's pattern; None after an error reply."""
        arg = self._raw_arg.strip()
        every = "*.*" if self.terminal.listing == "terminal" else "*"
        if not arg or arg.startswith("-"):
            directory, pattern = self.fs.ftp2fs(self.fs.cwd), every
        else:
            target = self.fs.ftp2fs(arg)
            if os.path.isdir(target) and not any(c in arg for c in "*?["):
                directory, pattern = target, every
            else:
                directory, pattern = os.path.split(target)
        if not self.fs.validpath(directory) or not os.path.isdir(directory):
            self.respond("550 No such file or directory.")
            return None
        form = self.terminal.listing
        try:
            names = sorted(n for n in os.listdir(directory) if matches(n, pattern, form))
            lines = []
            if details:
                parent = os.path.dirname(directory) if directory != self.fs.root else directory
                # A common server lists neither "." nor ".." nor a total.
                for dot, where in ((".", directory), ("..", parent)):
                    if form == "terminal" and matches(dot, pattern):
                        lines.append(_entry_of(where, dot))
                lines += [_entry_of(os.path.join(directory, n), n, form) for n in names]
                if os.path.realpath(directory) == os.path.realpath(self.fs.ftp2fs(LOGIN_DIR)):
                    lines += self.terminal.extra_lines
                if form == "terminal":
                    lines.insert(0, "total %d" % len(lines))
            else:
                lines = names
        except OSError as err:
            self.respond("550 %s." % (err.strerror or "Cannot list directory"))
            return None
        return "".join(line + "\r\n" for line in lines).encode("latin-1", "replace")


class FtpSide:
    """The FTP listener, which a restart closes and opens again on the same port."""

    def __init__(self, terminal, ioloop, host, port):
        self._terminal = terminal
        self._ioloop = ioloop
        self._host = host
        self._server = None
        self._reserved = None
        self._reopen_at = None

        authorizer = DummyAuthorizer()
        authorizer.add_user(terminal.login, terminal.password, terminal.root, perm="elradfmwMT")
        self._handler = type("TerminalFtpHandler", (SimFtpHandler,),
                             {"terminal": terminal, "authorizer": authorizer})
        if terminal.refuse_ftp:
            self._reserved = reserve_port(host, port)
            self.port = self._reserved.getsockname()[1]
        else:
            self._server = FTPServer((host, port), self._handler, ioloop=ioloop)
            self.port = self._server.address[1]

    def restart(self, seconds):
        """Drops every session and refuses connections for `seconds`, like a rebooting terminal."""
        if self._terminal.refuse_ftp:
            return
        for channel in list(self._ioloop.socket_map.values()):
            if isinstance(channel, SimFtpHandler):
                channel.close()  # takes its data connection with it
        if self._server is not None:
            self._server.close()
            self._server = None
            self._reserved = reserve_port(self._host, self.port)
        self._reopen_at = time.monotonic() + seconds
        self.tick()

    def tick(self):
        if self._reopen_at is not None and time.monotonic() >= self._reopen_at:
            self._reopen_at = None
            sock, self._reserved = self._reserved, None
            self._server = FTPServer(sock, self._handler, ioloop=self._ioloop)

    def cut_all(self):
        """Resets every FTP connection, as a pulled cable would."""
        for channel in list(self._ioloop.socket_map.values()):
            if isinstance(channel, SimFtpHandler) and not channel._closed:
                channel._cut()

    def close(self):
        if self._reserved is not None:
            self._reserved.close()
