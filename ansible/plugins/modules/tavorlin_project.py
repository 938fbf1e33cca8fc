#!/usr/bin/python3
# -*- coding: utf-8 -*-
# Puts a project on one operator terminal through tavorlin-cli --json.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: tavorlin_project
short_description: Put a project on an operator terminal with tavorlin-cli
description:
  - Sends a project (C(FILE.ipp) and the files of its folder C(FILE/)) to one operator terminal
    with C(tavorlin-cli download --if-changed --json), and restarts the terminal over Telnet.
  - A terminal that already holds the project byte for byte is left alone and reported as not
    changed.
  - In check mode the terminal is only listed and compared (C(download --dry-run --if-changed));
    nothing on it changes, and the result says whether a run would change it.
  - When the download fails, the backup that the download took of the terminal's files just before
    is put back (C(tavorlin-cli restore --backup FOLDER)), unless I(restore_on_failure=no), and the
    host fails with the cause that tavorlin-cli gave.
  - "Runs where tavorlin-cli runs; with C(connection: local) that is the controller, which then
    needs the network path to the terminals."
options:
  terminal:
    description:
      - The terminal's address, C(HOST), or C(HOST:PORT) (C([HOST]:PORT) for IPv6) with the port of
        its FTP.
    type: str
    required: true
  telnet_port:
    description:
      - The terminal's Telnet port for the restart, in place of C(TelnetPort) of the settings.
    type: int
  login:
    description:
      - The FTP and Telnet login. Without it, the login and password stored in Tavorlin's settings for
        this address are used.
    type: str
  password:
    description:
      - The password of I(login). It goes to tavorlin-cli through its standard input, never on a
        command line, and is never shown.
      - Without it (and with I(login)), tavorlin-cli takes C($TAVORLIN_PASSWORD) of its environment.
    type: str
  project:
    description:
      - The project file C(FILE.ipp) on the machine that runs the module; its folder C(FILE/) lies
        beside it.
    type: path
    required: true
  restart:
    description:
      - Restart the terminal over Telnet after the files were sent (C(no) adds C(--no-restart)).
    type: bool
    default: true
  backup:
    description:
      - Back up the terminal's files before the download (C(no) adds C(--no-backup)); without a backup
        a failed download cannot be put back.
    type: bool
    default: true
  staged:
    description:
      - Send every file under a temporary name first and swap the project in only once all arrived
        whole (C(yes) adds C(--staged)); a failure before the swap leaves the terminal's project as it
        was. A terminal that does not rename files fails with nothing changed.
    type: bool
    default: false
  connections:
    description:
      - Up to this many FTP sessions at once to the terminal, its files spread over them (adds
        C(--connections N)); a terminal that takes fewer is served over as many as it takes. Without
        it, C(FtpConnections) of the settings holds (default 1).
    type: int
  restore_on_failure:
    description:
      - When the download fails after its backup, put that backup back on the terminal.
    type: bool
    default: true
  config:
    description:
      - The settings file tavorlin-cli reads in place of C($XDG_CONFIG_HOME/Tavorlin/Tavorlin.ini).
    type: path
  tavorlin_cli:
    description:
      - The path of tavorlin-cli; by default it is looked up on C(PATH).
    type: path
requirements:
  - tavorlin-cli on the machine that runs the module
notes:
  - Supports check mode.
"""

EXAMPLES = r"""
- name: The line's project on every terminal that does not hold it yet
  tavorlin.terminal.tavorlin_project:
    terminal: "{{ tavorlin_terminal }}"
    login: default
    password: "{{ tavorlin_password }}"
    project: /srv/projects/Line1.ipp

- name: Send without the restart; a failed terminal is left as it is
  tavorlin.terminal.tavorlin_project:
    terminal: 192.168.10.22:2121
    telnet_port: 2323
    project: /srv/projects/Line1.ipp
    restart: false
    restore_on_failure: false
"""

RETURN = r"""
download:
  description:
    - The object that C(tavorlin-cli download --json) printed for the terminal (in check mode that of
      the dry run, with its C(plan)).
  returned: when tavorlin-cli printed one
  type: dict
  sample:
    terminal: 192.168.10.21
    command: download
    result: download completed
    exitStatus: 0
    files: {sent: 3, received: 0, deleted: 2, failed: 0, verified: 3, bytes: 1812}
    backupFolder: /home/tech/.local/share/Tavorlin/backups/192.168.10.21/20261222-081102
    seconds: 4.2
    errors: []
    errorCodes: []
restore:
  description: The object that C(tavorlin-cli restore --json) printed when a failed download was put back.
  returned: when a restore ran
  type: dict
result:
  description: The terminal's result in tavorlin-cli's words, C(unchanged) when it was left alone.
  returned: when tavorlin-cli printed one
  type: str
  sample: unchanged
"""

import json

from ansible.module_utils.basic import AnsibleModule

UNCHANGED = "unchanged"
DRY_RUN = "dry run, nothing was changed"


class CliAnswerError(Exception):
    """tavorlin-cli's output is not the per-terminal object it documents."""


def terminal_object(stdout, command):
    """The one per-terminal object of the output; anything else is an error, never a guess."""
    objects = []
    for line in stdout.splitlines():
        line = line.strip()
        if not line:
            continue
        try:
            value = json.loads(line)
        except ValueError:
            raise CliAnswerError("a line of its output is no JSON: %r" % line[:200])
        if not isinstance(value, dict):
            raise CliAnswerError("a line of its output is no JSON object: %r" % line[:200])
        # A closing summary of several terminals is no terminal's.
        if "terminal" not in value and "summary" in value:
            continue
        objects.append(value)
    if len(objects) != 1:
        raise CliAnswerError("it printed %d terminal objects, not one" % len(objects))
    answer = objects[0]
    for key, kind in (("terminal", str), ("command", str), ("result", str), ("exitStatus", int),
                      ("files", dict), ("errors", list)):
        if key not in answer:
            raise CliAnswerError('its object has no "%s"' % key)
        value = answer[key]
        # bool is an int in Python; a true or false exit status is as odd as a missing one.
        if not isinstance(value, kind) or isinstance(value, bool):
            raise CliAnswerError('its "%s" is no %s: %r' % (key, kind.__name__, value))
    if answer["command"] != command:
        raise CliAnswerError('its object is that of "%s", not of "%s"' % (answer["command"], command))
    if not answer["result"]:
        raise CliAnswerError('its "result" is empty')
    backup = answer.get("backupFolder")
    if backup is not None and (not isinstance(backup, str) or not backup):
        raise CliAnswerError('its "backupFolder" is no folder: %r' % (backup,))
    for key in ("sent", "deleted"):
        count = answer["files"].get(key)
        if not isinstance(count, int) or isinstance(count, bool) or count < 0:
            raise CliAnswerError('its "files.%s" is no count: %r' % (key, count))
    return answer


class Runner:
    def __init__(self, module):
        self.module = module
        params = module.params
        self.cli = params["tavorlin_cli"] or module.get_bin_path("tavorlin-cli", required=True)
        self.password = params["password"]

    def common_arguments(self):
        params = self.module.params
        arguments = ["--terminal", params["terminal"], "--json"]
        if params["config"]:
            arguments += ["--config", params["config"]]
        if params["login"]:
            arguments += ["--login", params["login"]]
            if self.password is not None:
                # The first line of standard input: neither the command line nor a file on disk.
                arguments += ["--password-file", "-"]
        return arguments

    def sending_arguments(self):
        params = self.module.params
        arguments = []
        if params["telnet_port"] is not None:
            arguments += ["--telnet-port", str(params["telnet_port"])]
        if not params["restart"]:
            arguments.append("--no-restart")
        if params["connections"] is not None:
            arguments += ["--connections", str(params["connections"])]
        return arguments

    def run(self, command, arguments):
        """Runs one command; returns (exit code, its terminal object or None, the cause of a fault)."""
        args = [self.cli, command] + arguments + self.common_arguments()
        data = self.password if (self.module.params["login"] and self.password is not None) else None
        rc, stdout, stderr = self.module.run_command(args, data=data)
        try:
            return rc, terminal_object(stdout, command), None
        except CliAnswerError as error:
            cause = "tavorlin-cli %s gave no usable result (exit status %d): %s" % (command, rc, error)
            lines = [line for line in stderr.splitlines() if line.strip()]
            if lines:
                cause += "; its last report line: " + lines[-1]
            return rc, None, cause

    def fail(self, message, **result):
        self.module.fail_json(msg=message, changed=result.pop("changed", True), **result)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            terminal=dict(type="str", required=True),
            telnet_port=dict(type="int"),
            connections=dict(type="int"),
            login=dict(type="str"),
            password=dict(type="str", no_log=True),
            project=dict(type="path", required=True),
            restart=dict(type="bool", default=True),
            backup=dict(type="bool", default=True),
            restore_on_failure=dict(type="bool", default=True),
            staged=dict(type="bool", default=False),
            config=dict(type="path"),
            tavorlin_cli=dict(type="path"),
        ),
        required_by=dict(password="login"),
        supports_check_mode=True,
    )
    params = module.params
    if params["telnet_port"] is not None and not 1 <= params["telnet_port"] <= 65535:
        module.fail_json(msg="telnet_port takes a number from 1 to 65535, not %d" % params["telnet_port"])
    if params["connections"] is not None and not 1 <= params["connections"] <= 8:
        module.fail_json(msg="connections takes a number from 1 to 8, not %d" % params["connections"])
    password = params["password"]
    if password is not None and ("\n" in password or "\r" in password or not password):
        # tavorlin-cli reads the first line of its standard input as the password.
        module.fail_json(msg="the password is empty or holds a line break: set the task's password (in the"
                             " sample playbook tavorlin_password, which its inventory takes from"
                             " TAVORLIN_LINE_PASSWORD) to the login's password, on one line")
    runner = Runner(module)
    # The download's alone: a restore stays plain.
    staged = ["--staged"] if params["staged"] else []

    if module.check_mode:
        rc, answer, fault = runner.run("download", ["--project", params["project"], "--dry-run",
                                                    "--if-changed"] + staged + runner.sending_arguments())
        if fault:
            runner.fail(fault, changed=False)
        if rc != 0 or answer["exitStatus"] != 0:
            runner.fail("%s: %s" % (params["terminal"], answer["result"]), changed=False, download=answer,
                        result=answer["result"])
        if answer["result"] not in (UNCHANGED, DRY_RUN):
            runner.fail('tavorlin-cli download --dry-run gave an unknown result: "%s"' % answer["result"],
                        changed=False, download=answer)
        module.exit_json(changed=answer["result"] != UNCHANGED, download=answer, result=answer["result"])

    arguments = ["--project", params["project"], "--if-changed", "--yes"] + staged + runner.sending_arguments()
    if not params["backup"]:
        arguments.append("--no-backup")
    rc, answer, fault = runner.run("download", arguments)
    if fault:
        # Whatever the terminal holds now is unknown: it may have been changed.
        runner.fail(fault)
    served = rc == 0 and answer["exitStatus"] == 0
    if served:
        unchanged = answer["result"] == UNCHANGED
        if unchanged and (answer["files"]["sent"] or answer["files"]["deleted"]):
            runner.fail('tavorlin-cli reported "unchanged" but counted files sent or deleted', download=answer)
        module.exit_json(changed=not unchanged, download=answer, result=answer["result"])

    cause = "%s: %s" % (params["terminal"], answer["result"])
    result = dict(download=answer, result=answer["result"])
    backup = answer.get("backupFolder")
    if not params["restore_on_failure"]:
        runner.fail(cause + " (left as it is: restore_on_failure is off)", **result)
    if not backup:
        # Either nothing was changed yet (no connection, the backup itself failed) or there is no
        # backup to go back to; the CLI's result says which.
        runner.fail(cause + " (no backup was taken, so none was put back)", **result)
    restore_arguments = ["--backup", backup, "--yes"] + runner.sending_arguments()
    restore_rc, restored, restore_fault = runner.run("restore", restore_arguments)
    if restore_fault:
        runner.fail("%s; putting back %s failed: %s" % (cause, backup, restore_fault), **result)
    result["restore"] = restored
    if restore_rc != 0 or restored["exitStatus"] != 0:
        runner.fail("%s; putting back %s failed: %s" % (cause, backup, restored["result"]), **result)
    runner.fail("%s; the terminal's files were put back from %s" % (cause, backup), **result)


if __name__ == "__main__":
    main()
