#!/usr/bin/python3
"""Records the LIST replies of a running FTP server for the listing reader's table tests.

The server's login directory must hold the known set of entries below (record_listings sets it up
on each real server). Writes one line per listing line: KIND<TAB>NAME<TAB>RAW, where KIND is
leading (total, ., ..), file, folder or link and NAME the entry's real name (empty for leading),
or message for a server's complaint sent as a listing line ("*.INI: No such file or directory"); the raw line is kept
byte for byte (Latin-1 both ways), only its CR LF taken off. A command the server refuses is
recorded with its reply. A line that names none of the known entries stops the recording: a guess
would teach the tests a wrong name.

Usage: record_listing.py --port PORT --user USER --server 'VERSION' --out FILE  (password on stdin)
"""

import argparse
import datetime
import ftplib
import sys

FILES = ["Recipes.dat", "XKEEP.DAT", "Comm.ini", "README", "xini", "name with  two spaces.txt",
         "MAIN.IPP", "big.bin", "old.bin", "Dec 24 09:01 x"]
FOLDERS = ["sub"]
LINKS = {"link.dat": "Recipes.dat"}
COMMANDS = ["LIST", "LIST *.*", "LIST *.INI"]


def classify(line):
    """(kind, name) of one listing line, or None when it names no known entry."""
    if line.startswith("total "):
        return "leading", ""
    if line.endswith(" .") or line.endswith(" .."):
        return "leading", ""
    if line.endswith(": No such file or directory"):
        return "message", ""
    for name, target in LINKS.items():
        if line.startswith("l") and line.endswith(" %s -> %s" % (name, target)):
            return "link", name
    known = [(n, "file") for n in FILES] + [(n, "folder") for n in FOLDERS]
    # The longest name that ends the line: "Dec 24 09:01 x" rather than a shorter one.
    for name, kind in sorted(known, key=lambda k: -len(k[0])):
        if line.endswith(" " + name):
            if kind == "folder" and not line.startswith("d"):
                continue
            return kind, name
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--server", required=True, help="the exact version string")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    password = sys.stdin.readline().rstrip("\r\n")

    ftp = ftplib.FTP(encoding="latin-1")
    ftp.connect(args.host, args.port, timeout=10)
    ftp.login(args.user, password)
    ftp.set_pasv(False)  # active mode, as the terminals use

    out = ["# server: %s" % args.server, "# recorded: %s" % datetime.date.today().isoformat()]
    unknown = []
    for command in COMMANDS:
        lines = []
        try:
            ftp.retrlines(command, lines.append)
        except (ftplib.error_perm, ftplib.error_temp) as refused:
            out.append("# reply: %s" % str(refused))
            continue
        out.append("# command: %s" % command)
        for line in lines:
            found = classify(line)
            if found is None:
                unknown.append(line)
                continue
            out.append("%s\t%s\t%s" % (found[0], found[1], line))
    ftp.quit()
    if unknown:
        sys.stderr.write("lines that name no known entry:\n%s\n" % "\n".join(unknown))
        return 1
    with open(args.out, "w", encoding="latin-1", newline="\n") as f:
        f.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
