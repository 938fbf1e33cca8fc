"""The terminal's Telnet service: a plain line dialogue, one thread per link. It sends option
requests only with --telnet-junk iac; the Telnet commands that the client sends are taken out of its
lines and logged as "TELNET-OPTION VERB CODE" (never as a line of the dialogue)."""

import socket
import threading
import time

from zr_common import address_family, reserve_port

BANNER = b"\r\nOperator terminal, remote console\r\n"
LOGIN_PROMPT = b"login: "
PASSWORD_PROMPT = b"Password: "
PROMPT = b"> "
MAX_LINE = 4096

# What --telnet-junk adds to the dialogue.
TELNET_JUNK = ("nul", "iac", "flood")
NUL_BANNER = b"\r\n\x00Operator terminal,\x00 remote console\r\n"
# DO TERMINAL-TYPE, DO TERMINAL-SPEED, WILL ECHO, WILL SUPPRESS-GO-AHEAD, as a console opens with.
IAC_OPENING = b"\xff\xfd\x18\xff\xfd\x20\xff\xfb\x01\xff\xfb\x03"
IAC_GO_AHEAD = b"\xff\xf9"
FLOOD_BYTES = 4 * 1024 * 1024
# How --echo-password-form echoes the password line.
ECHO_FORMS = ("glued", "twice", "in-word", "crlf")


class TelnetSide:
    def __init__(self, terminal, host, port):
        self._terminal = terminal
        self._sock = None
        if terminal.telnet_refuse:
            self._sock = reserve_port(host, port)
        else:
            self._sock = socket.socket(address_family(host), socket.SOCK_STREAM)
            self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self._sock.bind((host, port))
            self._sock.listen(16)
            threading.Thread(target=self._accept_loop, name="telnet", daemon=True).start()
        self.port = self._sock.getsockname()[1]

    def close(self):
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._sock.close()

    def _accept_loop(self):
        while True:
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), name="telnet-link", daemon=True).start()

    def _serve(self, conn):
        log = self._terminal.log
        log.write("TELNET CONNECT")
        try:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            Dialogue(self._terminal, conn).run()
        except OSError:
            pass
        finally:
            log.write("TELNET CLOSE")
            conn.close()


class TelnetCommands:
    """Takes RFC 854's commands (IAC ...) out of the client's bytes, logging each option verb."""

    VERBS = {251: "WILL", 252: "WONT", 253: "DO", 254: "DONT"}

    def __init__(self, log):
        self._log = log
        self._held = b""

    def feed(self, data):
        data = self._held + data
        self._held = b""
        text = bytearray()
        i = 0
        while i < len(data):
            c = data[i]
            if c != 255:
                text.append(c)
                i += 1
                continue
            if i + 1 >= len(data):
                self._held = data[i:]
                break
            verb = data[i + 1]
            if verb == 255:
                text.append(255)
                i += 2
            elif verb in self.VERBS:
                if i + 2 >= len(data):
                    self._held = data[i:]
                    break
                self._log.write("TELNET-OPTION %s %d" % (self.VERBS[verb], data[i + 2]))
                i += 3
            else:
                self._log.write("TELNET-OPTION %d" % verb)
                i += 2
        return bytes(text)


class Dialogue:
    """login -> password -> shell; `reset` in the shell restarts the terminal."""

    def __init__(self, terminal, conn):
        self._t = terminal
        self._conn = conn
        self._state = "login"
        self._user = None

    def _junk(self, kind):
        return kind in self._t.telnet_junk

    def _echo(self, raw):
        if self._junk("nul"):
            raw += b"\x00"
        if self._junk("iac"):
            raw += IAC_GO_AHEAD
        self._conn.sendall(raw)

    def run(self):
        opening = IAC_OPENING if self._junk("iac") else b""
        banner = NUL_BANNER if self._junk("nul") else BANNER
        self._conn.sendall(opening + banner + LOGIN_PROMPT)
        pending = b""
        commands = TelnetCommands(self._t.log)
        while True:
            data = self._conn.recv(4096)
            if not data:
                return
            pending += commands.feed(data)
            while True:
                end = pending.find(b"\n")
                if end < 0 and len(pending) < MAX_LINE:
                    break
                cut = end + 1 if end >= 0 else len(pending)
                raw, pending = pending[:cut], pending[cut:]
                if not self._line(raw):
                    return

    def _line(self, raw):
        """Handles one received line; False when the link is to close."""
        text = raw[:-1] if raw.endswith(b"\n") else raw
        text = text[:-1] if text.endswith(b"\r") else text
        text = text.decode("latin-1")
        self._t.log.write("TELNET " + text)
        # Like a real console, the password line is not echoed (unless told to, for tests).
        if not self._t.telnet_no_echo and (self._state != "password" or self._t.echo_password):
            if self._state == "password" and self._t.echo_password_split:
                self._echo_in_pieces(raw)
            elif self._state == "password" and self._t.echo_password_form:
                self._echo(self._echo_form(raw[:len(text)]))
            else:
                self._echo(raw)

        if self._state == "login":
            self._user = text
            self._state = "password"
            self._conn.sendall(PASSWORD_PROMPT)
        elif self._state == "password":
            if self._user == self._t.login and text == self._t.password:
                self._state = "shell"
                self._welcome()
            else:
                self._state = "login"
                self._conn.sendall(b"Login incorrect\r\n" + LOGIN_PROMPT)
        elif text.strip() == "reset":
            # The FTP side stops answering before the link drops, so whoever sees the link close
            # finds the terminal already restarting.
            self._t.request_restart()
            return False
        else:
            self._conn.sendall(PROMPT)
        return True

    def _echo_form(self, line):
        """The password line as a careless console echoes it, `line` without its line end."""
        form = self._t.echo_password_form
        if form == "glued":
            return line
        if form == "twice":
            return line + line + b"\r\n"
        if form == "in-word":
            return b"xx" + line + b"yy\r\n"
        half = len(line) // 2
        return line[:half] + b"\r\n" + line[half:] + b"\r\n"

    def _echo_in_pieces(self, raw):
        """Each piece its own TCP segment: the pause lets the client read them one by one."""
        if self._t.echo_password_split == "halves":
            pieces = [raw[:len(raw) // 2], raw[len(raw) // 2:]]
        else:
            pieces = [raw[i:i + 1] for i in range(len(raw))]
        for piece in pieces[:-1]:
            self._conn.sendall(piece)
            time.sleep(0.02)
        self._echo(pieces[-1])

    def _welcome(self):
        if self._t.welcome_split:
            self._conn.sendall(b"Wel")
            time.sleep(0.3)
            self._conn.sendall(b"come!\r\n" + PROMPT)
        elif self._t.welcome_case:
            self._conn.sendall(b"WELCOME!\r\n" + PROMPT)
        elif self._junk("flood"):
            self._conn.sendall(b"Welcome!\r\n")
            self._flood()
            self._conn.sendall(PROMPT)
        else:
            self._conn.sendall(b"Welcome!\r\n" + PROMPT)

    def _flood(self):
        """A very long message of the day: numbered lines of printable text."""
        line = b" the quick brown fox jumps over the lazy dog 0123456789\r\n"
        block = b"".join(b"%07d" % n + line for n in range(1024))
        sent = 0
        while sent < FLOOD_BYTES:
            part = block[:FLOOD_BYTES - sent]
            self._conn.sendall(part)
            sent += len(part)
