"""The bench's data: the projects on the PC, the terminals' file systems, and their digests."""

import hashlib
import os
import shutil

KB = 1024
MB = 1024 * 1024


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


def copy_tree(source, target, link):
    """A fresh terminal file system: hard links where the run only reads it (a fetch)."""
    if link:
        shutil.copytree(source, target, copy_function=os.link)
    else:
        shutil.copytree(source, target)
