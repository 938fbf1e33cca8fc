"""The clients' command lines: tavorlin-cli, an lftp script and a curl config per run."""

import os


def ftp_url(host, port, path=""):
    return "ftp://%s:%d/%s" % (host, port, path)


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def tavorlin_command(bench, run, direction):
    config_home = os.path.join(run.work, "config")
    os.makedirs(os.path.join(config_home, "Tavorlin"))
    with open(os.path.join(config_home, "Tavorlin", "Tavorlin.ini"), "w") as f:
        f.write("[Config]\nFtpPort=%d\nTelnetPort=%d\n" % (run.sim.ftp_port, run.sim.telnet_port))
        if bench.args.pipelining:
            f.write("FtpPipelining=%s\n" % bench.args.pipelining)
    # The terminal lock of a run's own: 127.0.0.1 in this run's namespace is another terminal than
    # in the namespace of a bench running beside it.
    runtime = os.path.join(run.work, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ, XDG_CONFIG_HOME=config_home, XDG_DATA_HOME=os.path.join(run.work, "data"),
               XDG_RUNTIME_DIR=runtime, TAVORLIN_PASSWORD=run.sim.password)
    env.pop("DISPLAY", None)
    command = [bench.cli, direction, "--project", run.local_file, "--terminal", run.host,
               "--login", run.sim.login, "--yes"]
    if bench.args.parallel:
        command += ["--connections", str(bench.args.parallel)]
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
    parallel = bench.args.parallel
    if parallel and direction == "download":
        # Its own way with several sessions: the mirror deletes what the project does not hold.
        lines += ["mirror -R --delete --no-perms --parallel=%d -X *.INI %s /fr0/APP" % (parallel, quote(p.folder)),
                  "put %s -o /fr0/APP/%s" % (quote(p.file), p.remote_name)]
        if p.inis:
            lines += ["mirror -R --no-perms --parallel=%d -I *.INI %s /fr0/ETC" % (parallel, quote(p.folder))]
    elif parallel:
        lines += ["mirror --parallel=%d -X *.ipp /fr0/APP %s" % (parallel, quote(run.local_folder)),
                  "get /fr0/APP/%s -o %s" % (p.remote_name, quote(run.local_file))]
        if p.inis:
            lines += ["mirror --parallel=%d -I *.INI /fr0/ETC %s" % (parallel, quote(run.local_folder))]
    elif direction == "download":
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
    command = ["curl", "--disable"]
    if bench.args.parallel:
        command += ["--parallel", "--parallel-max", str(bench.args.parallel)]
    return command + ["--config", config], dict(os.environ)


COMMANDS = {"tavorlin": tavorlin_command, "lftp": lftp_command, "curl": curl_command}
