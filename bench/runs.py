"""Running a case: every client's runs on fresh terminals, each checked and measured."""

import os
import shutil
import time

from baseline import PlainCopies
from cases import CLIENTS, Result, Run
from clients import COMMANDS
from data import copy_tree
from processes import RUN_TIMEOUT, run_bounded
from servers import RealServer
from tables import load_average, log, print_case
from workspace import Workspace


def parse_time_v(path):
    values = {}
    with open(path, errors="replace") as f:
        for line in f:
            key, _, value = line.strip().rpartition(": ")
            values[key] = value
    rss = int(values.get("Maximum resident set size (kbytes)", "0"))
    cpu = float(values.get("User time (seconds)", "0")) + float(values.get("System time (seconds)", "0"))
    return rss, cpu


def logged_verbs(path):
    """The FTP verbs of the simulator's log, in order (its LOGIN and DISCONNECT lines too)."""
    verbs = []
    with open(path, errors="replace") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0] == "FTP":
                verbs.append(parts[1])
    return verbs


def summarise_exchange(verbs):
    counts = {}
    for verb in verbs:
        counts[verb] = counts.get(verb, 0) + 1
    commands = sum(v for k, v in counts.items() if k not in ("LOGIN", "DISCONNECT"))
    return commands, counts


class CaseRuns(Workspace, PlainCopies):
    """Each case run by every client in turn, on the terminal that use_server() chose."""

    def one_run(self, case, client, index, exchange=False):
        """Runs one client once on a fresh terminal and checks what it transferred.

        Returns (wall seconds, peak RSS in KB, client CPU seconds, simulator CPU seconds, and with
        `exchange` the FTP commands that the simulator received, counted by command).
        """
        name = "run-%s-%s-%s-%d" % (self.server, case.key, client, index)
        work = os.path.join(self.tmp, name)
        # A real server's user has one home: every run's terminal is put there.
        terminal = self.account.root if self.server != "sim" else os.path.join(self.terminal_tmp, name)
        os.makedirs(work)
        os.makedirs(os.path.join(work, "pc"))
        copy_tree(case.template, terminal, link=case.direction == "upload")
        exchange_log = os.path.join(work, "exchange.log") if exchange else None
        network = self.open_network(case.delay_ms, os.path.join(self.tmp, name + "-link"))
        try:
            if self.server == "sim":
                sim = self.start_sim(terminal, exchange_log, network.server, network.host)
            else:
                self.account.hand_over(terminal)
                folder = os.path.join(self.terminal_tmp, "server-" + self.server)
                sim = RealServer(self.repo, self.server, self.account, folder, network.server,
                                 network.host, exchange)
                self.sims.append(sim)
        except BaseException:
            self.close_network(network)
            raise
        try:
            run = Run(work, terminal, sim, case, network.host)
            command, env = COMMANDS[client](self, run, case.direction)
            time_file = os.path.join(work, "time.txt")
            out_path = os.path.join(work, "output.txt")
            # Dirty pages of the previous run must not be written back in the middle of this one.
            os.sync()
            cpu_before = sim.cpu_seconds()
            with open(out_path, "wb") as out:
                start = time.monotonic()
                code, timed_out = run_bounded(["/usr/bin/time", "-v", "-o", time_file] + command,
                                              stdout=out, env=env, cwd=work, netns=network.client)
                wall = time.monotonic() - start
            sim_cpu = sim.cpu_seconds() - cpu_before
            if exchange:
                verbs = sim.commands() if self.server != "sim" else logged_verbs(exchange_log)
        finally:
            self.stop_sim(sim)
            self.close_network(network)
        if code != 0:
            with open(out_path, errors="replace") as f:
                tail = f.read()[-2000:]
            raise RuntimeError("%s %s run %d %s:\n%s" % (
                client, case.key, index,
                "took longer than %d s" % RUN_TIMEOUT if timed_out else "ended with status %d" % code, tail))
        problem = case.check(run, self.text_form(client))
        if problem:
            raise RuntimeError("%s %s run %d transferred wrongly: %s" % (client, case.key, index, problem))
        rss, cpu = parse_time_v(time_file)
        summary = summarise_exchange(verbs) if exchange else None
        shutil.rmtree(terminal, ignore_errors=True)
        # Freshly freed inodes slow down the next run's file creations on some file systems, so the
        # PC side of many small files goes only at the end of the case.
        if case.big:
            shutil.rmtree(work, ignore_errors=True)
        else:
            self.leftovers.append(work)
        return wall, rss, cpu, sim_cpu, summary

    def run_case(self, case):
        results = {c: Result() for c in CLIENTS}
        log()
        log("== %s ==" % case.title)
        # A first round, not timed: warms the caches and logs every FTP command of each client.
        for client in CLIENTS:
            results[client].exchange = self.one_run(case, client, 0, exchange=True)[4]
        for i in range(1, self.args.runs + 1):
            walls = []
            for client in CLIENTS:  # turns taken run by run: tavorlin, lftp, curl, tavorlin, ...
                wall, rss, cpu, sim_cpu, _ = self.one_run(case, client, i)
                r = results[client]
                r.walls.append(wall)
                r.rss_kb.append(rss)
                r.cpu.append(cpu)
                r.sim_cpu.append(sim_cpu)
                walls.append("%s %.3f s" % (client, wall))
            if case.big:  # the link's own limit, in the same round
                plain = self.plain_copy(case, i)
                results["tavorlin"].plain_walls.append(plain)
                walls.append("plain copy %.3f s" % plain)
            log("  run %d/%d: %s   (load %s)" % (i, self.args.runs, ", ".join(walls), load_average()))
        print_case(case, results)
        for folder in self.leftovers:
            shutil.rmtree(folder, ignore_errors=True)
        self.leftovers = []
        return results
