"""The cases: what each transfers and its targets, one client's run of one, and their results."""

import hashlib
import os

from data import describe_difference, file_digest, tree_of

CLIENTS = ("tavorlin", "lftp", "curl")
DELAYS_MS = (1, 5)  # the link delays each way of the delayed cases
CASES = ("send-small", "fetch-small", "send-many", "fetch-many", "send-big", "fetch-big") + tuple(
    "%s-delay%d" % (verb, d) for d in DELAYS_MS for verb in ("send", "fetch"))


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
        self.plain_walls = []  # the plain socket copy of the same file in the same rounds (big cases)
