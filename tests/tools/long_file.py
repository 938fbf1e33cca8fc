#!/usr/bin/python3
"""The window inside one long file, seen from outside, as a user and assistive software see it.

Runs under an X server and a session bus of its own (scripts/long-file starts both): a simulated
terminal slowed to --rate, the real window pressing Download of a project with a companion file of
--mb MB; while the file moves it times a live accessibility call and a read of the whole
accessibility tree, takes screenshots (the progress line's fill), reads the progress line's role,
name and value, sends a close request and times the quit confirmation, answers it Cancel, and at
the end checks the file's bytes on the terminal.
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402
from Xlib import X, Xatom, display, protocol  # noqa: E402

# How long the file takes at the default rate.
FILE_SECONDS = 30
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "bench"))
import bench as B  # noqa: E402  (the simulator's starter, the project and terminal makers)

FILL = (198, 218, 255)
MAIN_TITLE = "Tavorlin V1.4"
QUIT_TITLE = "Quit Tavorlin"


def log(text):
    print(text, flush=True)


def write_png(path, width, height, rgb_rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + row for row in rgb_rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


class Screen:
    def __init__(self):
        self.d = display.Display()
        self.root = self.d.screen().root
        self.wm_name = self.d.intern_atom("WM_NAME")
        self.protocols = self.d.intern_atom("WM_PROTOCOLS")
        self.delete = self.d.intern_atom("WM_DELETE_WINDOW")

    def windows(self, title):
        """Mapped windows whose WM_NAME is title (the client windows, with no window manager)."""
        found = []
        for w in self.root.query_tree().children:
            try:
                if w.get_attributes().map_state != X.IsViewable:
                    continue
                name = w.get_full_property(self.wm_name, X.AnyPropertyType)
            except Exception:  # a window that went away meanwhile
                continue
            if name and name.value in (title.encode(), title):
                found.append(w)
        return found

    def grab(self, window):
        """The window's pixels as rows of RGB bytes."""
        g = window.get_geometry()
        image = window.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        stride = len(data) // g.height
        rows = []
        for y in range(g.height):
            line = data[y * stride:y * stride + g.width * 4]
            row = bytearray(3 * g.width)
            row[0::3], row[1::3], row[2::3] = line[2::4], line[1::4], line[0::4]
            rows.append(bytes(row))
        return g.width, g.height, rows

    def close_request(self, window):
        event = protocol.event.ClientMessage(window=window, client_type=self.protocols,
                                             data=(32, [self.delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        self.d.flush()


def filled_width(rows, left, top, width, height):
    """How far from the left the middle row of the progress line shows the fill colour."""
    row = rows[top + height // 2]
    count = 0
    for x in range(left, left + width):
        if tuple(row[3 * x:3 * x + 3]) == FILL:
            count = x - left + 1
    return count


def window_objects():
    """Every object of the window's accessibility tree, the application first."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or (app.get_name() or "").lower() != "tavorlin":
            continue
        stack = [app]
        while stack:
            node = stack.pop()
            yield node
            for j in range(node.get_child_count()):
                child = node.get_child_at_index(j)
                if child is not None:
                    stack.append(child)


def find_progress():
    """The window's progress line in the accessibility tree, or None."""
    return next((node for node in window_objects() if node.get_role() == Atspi.Role.PROGRESS_BAR), None)


def walk_tree():
    """Reads every object of the window's accessibility tree (role and name); returns their count."""
    count = 0
    for node in window_objects():
        node.get_role()
        node.get_name()
        count += 1
    return count


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.path.join(REPO, "build", "release"))
    p.add_argument("--out", default=os.path.join(REPO, "build", "long-file"))
    p.add_argument("--mb", type=int, default=100, help="size of the companion file (default 100)")
    p.add_argument("--rate", default=None,
                   help="the terminal's data rate (default: the file takes %d s, at most 10M)" % FILE_SECONDS)
    args = p.parse_args()
    if args.rate is None:
        # Walking the accessibility tree while the window is busy takes seconds: a file that is over
        # sooner leaves nothing to take pictures of.
        args.rate = str(max(1024, min(10 * B.MB, args.mb * B.MB // FILE_SECONDS)))
    os.makedirs(args.out, exist_ok=True)
    failures = []

    subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    tmp = tempfile.mkdtemp(prefix="tavorlin-long-file-")
    project = B.make_big_project(os.path.join(tmp, "pc"), args.mb * B.MB)
    terminal = os.path.join(tmp, "terminal")
    os.makedirs(os.path.join(terminal, "fr0", "APP"))
    os.makedirs(os.path.join(terminal, "fr0", "ETC"))
    sim = B.Sim(REPO, terminal, os.path.join(tmp, "sim.err"), os.path.join(tmp, "sim.log"),
                extra=["--rate-limit", args.rate, "--restart-seconds", "0"])
    config = os.path.join(tmp, "config")
    os.makedirs(os.path.join(config, "Tavorlin"))
    with open(os.path.join(config, "Tavorlin", "Tavorlin.ini"), "w") as f:
        f.write("[General]\nIdxProgHMI=1\nProgHmi0=%s\nIdxHMI=1\nHmi0=%s\nLogin0=%s\nPW0=%s\n\n"
                "[Config]\nFtpPort=%d\nTelnetPort=%d\n"
                % (project.file, B.HOST, B.LOGIN, B.PASSWORD, sim.ftp_port, sim.telnet_port))
    env = dict(os.environ, XDG_CONFIG_HOME=config, QT_QPA_PLATFORM="xcb",
               XDG_DATA_HOME=os.path.join(tmp, "data"),
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", TAVORLIN_DOWNLOAD_WHEN_SHOWN="1")
    window = subprocess.Popen([os.path.join(args.build, "src", "gui", "tavorlin")], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    arriving = os.path.join(terminal, "fr0", "APP", "BIG.BIN")
    size = args.mb * B.MB
    screen = Screen()
    try:
        def arrived():
            return os.path.getsize(arriving) if os.path.exists(arriving) else 0

        deadline = time.monotonic() + 60
        while arrived() < size // 20:
            if time.monotonic() > deadline or window.poll() is not None:
                if window.poll() is None:
                    window.kill()
                with open(os.path.join(tmp, "sim.log"), errors="replace") as f:
                    sim_log = f.read()[-1000:]
                raise RuntimeError("the file did not start to arrive; the window said: %s; the terminal's log: %s"
                                   % (window.communicate()[0].decode(errors="replace")[-2000:], sim_log))
            time.sleep(0.02)
        main_window = screen.windows(MAIN_TITLE)[0]
        geometry = main_window.get_geometry()

        progress = find_progress()
        if progress is None:
            raise RuntimeError("no progress indicator in the accessibility tree")
        extents = progress.get_extents(Atspi.CoordType.SCREEN)
        inside = main_window.translate_coords(screen.root, extents.x, extents.y)
        left, top, width, height = inside.x, inside.y, extents.width, extents.height
        if not (0 <= left and 0 <= top and left + width <= geometry.width and top + height <= geometry.height):
            raise RuntimeError("the accessible progress line lies outside the window: %d,%d %dx%d"
                               % (left, top, width, height))
        log("accessible progress line at %d,%d %dx%d (window %dx%d)"
            % (left, top, width, height, geometry.width, geometry.height))

        # As assistive software reads the window while the file moves: one live call, many times,
        # and the whole tree as a screen reader walks it when the window takes the focus.
        calls = []
        for _ in range(50):
            started = time.monotonic()
            progress.get_extents(Atspi.CoordType.SCREEN)
            calls.append(time.monotonic() - started)
        calls.sort()
        live = calls[len(calls) // 2]
        started = time.monotonic()
        nodes = walk_tree()
        tree = time.monotonic() - started
        log("inside the file at %.1f %%: a live accessibility call %.1f ms (median of 50, longest %.1f ms); "
            "the whole tree (%d objects, role and name each) read in %.2f s"
            % (100.0 * arrived() / size, live * 1000, calls[-1] * 1000, nodes, tree))
        if live > 0.010:
            failures.append("a live accessibility call took %.1f ms (median)" % (live * 1000))
        if tree > 3.0:
            failures.append("reading the accessibility tree took %.2f s" % tree)
        if arrived() >= size:
            failures.append("the file had ended before the accessibility tree was read")

        # Screenshots and the accessible value while the file moves.
        fills, values = [], []
        for shot in range(1, 4):
            target = size * (1 + shot) // 5
            while arrived() < target and window.poll() is None:
                time.sleep(0.01)
            w, h, rows = screen.grab(main_window)
            path = os.path.join(args.out, "inside-file-%d.png" % shot)
            write_png(path, w, h, rows)
            fill = filled_width(rows, left, top, width, height)
            value = progress.get_current_value()
            name = progress.get_name()
            fills.append(fill)
            values.append(value)
            log("shot %d at %5.1f %% on the terminal: fill %3d of %d px, accessible %s \"%s\" value %.0f -> %s"
                % (shot, 100.0 * arrived() / size, fill, width, progress.get_role_name(), name, value, path))
        if not (0 < fills[0] < fills[1] < fills[2] < width):
            failures.append("the fill did not move: %s" % fills)
        if not (0 < values[0] < values[1] < values[2] < 100):
            failures.append("the accessible value did not move: %s" % values)

        # A close request inside the file: the quit confirmation, timed, then Cancel.
        sent = time.monotonic()
        screen.close_request(main_window)
        box = None
        while box is None and time.monotonic() - sent < 10:
            found = screen.windows(QUIT_TITLE)
            box = found[0] if found else None
            if box is None:
                time.sleep(0.002)
        delay = time.monotonic() - sent
        at = 100.0 * arrived() / size
        if box is None:
            failures.append("no quit confirmation within 10 s of the close request")
        else:
            w, h, rows = screen.grab(box)
            path = os.path.join(args.out, "quit-confirmation.png")
            write_png(path, w, h, rows)
            log("close request at %.1f %% of the file: \"%s\" shown after %.3f s -> %s"
                % (at, QUIT_TITLE, delay, path))
            if delay > 0.3:
                failures.append("the quit confirmation came after %.3f s" % delay)
            if at >= 100.0:
                failures.append("the file had ended before the close request")
            screen.close_request(box)  # the box's close is its Cancel
        out, _ = window.communicate(timeout=120)
        if window.returncode != 0:
            failures.append("the window ended with status %d: %s" % (window.returncode, out.decode()[-500:]))
        if B.file_digest(arriving) != project.digests["BIG.BIN"]:
            failures.append("BIG.BIN on the terminal differs from the PC's")
        else:
            log("after Cancel the download went on: BIG.BIN on the terminal is the PC's, byte for byte")
    finally:
        if window.poll() is None:
            window.kill()
            window.wait()
        sim.stop()
        subprocess.run(["rm", "-rf", tmp])
    for failure in failures:
        log("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
