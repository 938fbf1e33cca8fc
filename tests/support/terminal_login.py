#!/usr/bin/python3
"""The terminal's console behind a real Telnet server (busybox telnetd -l, inetutils-telnetd -E): a
banner and "login: ", the login line echoed, "Password: " without echo, "Welcome!" and a prompt for
the right pair; "reset" ends the session. Each step goes to the log file, one line each (nothing for a
link that sends no line, such as a probe whether the server listens).
Usage: terminal_login.py LOGIN PASSWORD LOG"""

import os
import sys
import termios


def main():
    login, password, log_path = sys.argv[1:4]
    tty_in = sys.stdin.fileno()
    out = sys.stdout.buffer

    def log(text):
        with open(log_path, "a", encoding="latin-1") as f:
            f.write(text + "\n")

    def say(data):
        out.write(data)
        out.flush()

    def read_line():
        """The next line that is not empty; None at the end of the link."""
        while True:
            raw = sys.stdin.buffer.readline()
            if not raw:
                return None
            text = raw.decode("latin-1").strip("\r\n\0")
            if text:
                return text

    # The console echoes what it reads itself, never the tty: a line that arrives before this
    # program starts is echoed once all the same.
    # Its own line ends go out as written, as the terminal's do (a tty would turn LF into CR LF).
    attrs = termios.tcgetattr(tty_in)
    attrs[3] &= ~(termios.ECHO | termios.ECHONL)
    attrs[1] &= ~termios.OPOST
    termios.tcsetattr(tty_in, termios.TCSANOW, attrs)
    while True:
        say(b"\r\nOperator terminal, remote console\r\nlogin: ")
        user = read_line()
        if user is None:
            return
        say(user.encode("latin-1") + b"\r\n")
        log("LOGIN " + user)
        say(b"Password: ")
        given = read_line()
        if given is None:
            return
        if user == login and given == password:
            log("PASSWORD right")
            break
        log("PASSWORD wrong")
        say(b"Login incorrect\r\n")
    say(b"Welcome!\r\n> ")
    while True:
        command = read_line()
        if command is None:
            return
        log("COMMAND " + command)
        if command == "reset":
            say(b"restarting\r\n")
            return
        say(b"> ")


if __name__ == "__main__":
    main()
