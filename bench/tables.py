"""What the bench prints: its log line, the load, ratios, verdicts, each case's table, the summary."""

import statistics

from cases import CLIENTS, DELAYS_MS

# The least round trips per file for a client that sends each command only after the reply to the
# one before, against a terminal that opens the data connection during PORT: a send costs PORT two
# (the connection, then the reply) and STOR two when the data waits for the 150, one when a small
# file's data goes with the command (Tavorlin does that); a fetch costs PORT two and RETR one.
MIN_ROUND_TRIPS = {"download": 4, "upload": 3}
MIN_ROUND_TRIPS_DATA_WITH_COMMAND = {"download": 3, "upload": 3}
# The most that a big file's transfer may take over the plain socket copy of it on the same link.
PLAIN_COPY_TARGET = 1.3


def log(text=""):
    print(text, flush=True)


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def ratio_of_runs(results, other):
    """Tavorlin's time over the other's, the median of the rounds: each from one round of runs."""
    return statistics.median(t / o for t, o in zip(results["tavorlin"].walls, results[other].walls))


def verdict(ratio, target):
    return "%.2f   (target <= %.1f: %s)" % (ratio, target, "met" if ratio <= target else "MISSED")


def print_case(case, results):
    """One case's figures per client, its ratios and Tavorlin's peak memory, each with its target."""
    files = case.files()
    log("  %-9s %9s %9s %9s %9s %9s %9s %10s  %s" % ("client", "median", "min", "max", "ms/file",
                                                   "cpu", "sim cpu", "peak RSS",
                                                   "FTP commands: all, per file, by verb"))
    for client in CLIENTS:
        r = results[client]
        med = statistics.median(r.walls)
        commands, counts = r.exchange
        detail = "%d, %.2f (%s)" % (commands, commands / files, ", ".join(
            "%s %d" % (k, v) for k, v in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))
            if k not in ("LOGIN", "DISCONNECT")))
        log("  %-9s %8.3fs %8.3fs %8.3fs %9.3f %8.3fs %8.3fs %7.1f MB  %s" % (
            client, med, min(r.walls), max(r.walls), med * 1000 / files,
            statistics.median(r.cpu), statistics.median(r.sim_cpu), max(r.rss_kb) / 1024, detail))
    for other in ("lftp", "curl"):
        log("  Tavorlin / %-4s = %s" % (other, verdict(ratio_of_runs(results, other),
                                                      case.ratio_targets[other])))
    plain = plain_copy_ratio(results)
    if plain:
        log("  plain socket copy: median %.3f s; Tavorlin / plain copy = %s"
            % (statistics.median(results["tavorlin"].plain_walls), verdict(plain, PLAIN_COPY_TARGET)))
    rss_mb = max(results["tavorlin"].rss_kb) / 1024
    if case.rss_target_mb:
        log("  Tavorlin peak RSS = %.1f MB   (target <= %d MB: %s)"
            % (rss_mb, case.rss_target_mb, "met" if rss_mb <= case.rss_target_mb else "MISSED"))
    else:
        log("  Tavorlin peak RSS = %.1f MB" % rss_mb)


def plain_copy_ratio(results):
    """Tavorlin's time over the plain copy's, the median of the rounds; None without copies."""
    plain = results["tavorlin"].plain_walls
    if not plain:
        return None
    return statistics.median(t / p for t, p in zip(results["tavorlin"].walls, plain))


def print_plain_copies(summary):
    """The big cases against the plain socket copy of their file over the same link."""
    rows = [(case, results) for case, results, _ in summary if results["tavorlin"].plain_walls]
    if not rows:
        return
    log()
    log("| case | plain socket copy | Tavorlin | Tavorlin / plain copy |")
    log("|---|---:|---:|---:|")
    for case, results in rows:
        ratio = plain_copy_ratio(results)
        log("| %s | %.3f s | %.3f s | %.2f (<= %.1f%s) |" % (
            case.title, statistics.median(results["tavorlin"].plain_walls),
            statistics.median(results["tavorlin"].walls), ratio, PLAIN_COPY_TARGET,
            "" if ratio <= PLAIN_COPY_TARGET else ", MISSED"))


def print_summary(summaries, runs, window_files, startup, window=None, settings=None):
    """The tables of every terminal's cases, then the window's figures; `runs` timed runs per
    client and case, `window_files` the files of the window's download."""
    log()
    log("== summary (medians of %d runs; the target beside each figure) ==" % runs)
    for title, summary in summaries:
        log()
        log("Terminal: %s" % title)
        print_table(summary)
    print_tail(startup, window, settings, window_files)


def print_table(summary):
    """The cases of one terminal, as the README's table."""
    log()
    log("| case | files | Tavorlin | lftp | curl | Tavorlin / lftp | Tavorlin / curl | Tavorlin ms/file | Tavorlin peak RSS |")
    log("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for case, results, _ in summary:
        med = {c: statistics.median(results[c].walls) for c in CLIENTS}
        rss = max(results["tavorlin"].rss_kb) / 1024
        ratios = ["%.2f (<= %.1f%s)" % (ratio_of_runs(results, other), case.ratio_targets[other],
                                        "" if ratio_of_runs(results, other) <= case.ratio_targets[other]
                                        else ", MISSED")
                  for other in ("lftp", "curl")]
        rss_text = "%.1f MB" % rss
        if case.rss_target_mb:
            rss_text += " (<= %d MB%s)" % (case.rss_target_mb,
                                           "" if rss <= case.rss_target_mb else ", MISSED")
        log("| %s | %d | %.3f s | %.3f s | %.3f s | %s | %s | %.2f | %s |" % (
            case.title, case.files(), med["tavorlin"], med["lftp"], med["curl"], ratios[0],
            ratios[1], med["tavorlin"] * 1000 / case.files(), rss_text))
    print_round_trips(summary, summary[0][2] if summary else "sim")
    print_plain_copies(summary)


def print_tail(startup, window, settings, window_files):
    """The start-up figure, the window's download beside tavorlin-cli's and the settings table."""
    if startup:
        log()
        log("Start-up, launch to window shown (11 stored terminals, the first reachable): "
            "%.0f ms (of which %.0f ms inside main())" % (startup[0] * 1000, startup[1] * 1000))
    if window:
        log()
        for display, (seconds, cli) in window.items():
            log("Window download of %d files on %s, first LIST to reset: %.3f s against tavorlin-cli's "
                "%.3f s, window / tavorlin-cli = %.2f (target <= 1.05)"
                % (window_files, display, seconds, cli, seconds / cli))
    if settings:
        log()
        log("| projects in the settings | launch to window shown | shown to closed (lists saved) |")
        log("|---:|---:|---:|")
        for count, read, save in settings:
            log("| %s | %.0f ms | %.0f ms |" % ("{:,}".format(count), read * 1000, save * 1000))


def print_round_trips(summary, kind):
    """Round trips per file from the two link delays: the extra time over the extra delay."""
    by_key = {case.key: (case, results) for case, results, _ in summary}
    low, high = DELAYS_MS
    rows = []
    for verb, direction in (("send", "download"), ("fetch", "upload")):
        minimum, early = MIN_ROUND_TRIPS[direction], MIN_ROUND_TRIPS_DATA_WITH_COMMAND[direction]
        pair = [by_key.get("%s-delay%d" % (verb, d)) for d in DELAYS_MS]
        if None in pair:
            continue
        files = pair[0][0].files()
        # Each direction is delayed, so a round trip grows by twice the difference.
        extra_rtt = 2 * (high - low) / 1000
        counts = []
        for client in CLIENTS:
            walls = [statistics.median(results[client].walls) for _, results in pair]
            trips = (walls[1] - walls[0]) / extra_rtt
            counts.append("%s %.2f (%.0f in all)" % (client, trips / files, trips))
        least = "%d" % minimum if minimum == early else \
            "%d, or %d when the data goes without waiting for the 150" % (minimum, early)
        # The floor holds for the simulator, which connects during PORT; a real server connects
        # on STOR or RETR, and lingers on its end of the data.
        rows.append("  %s: %s%s" % (verb, ", ".join(counts),
                                    "   (the least for a client that waits for each reply: %s)"
                                    % least if kind == "sim" else ""))
    if rows:
        log()
        log("Round trips per file, from the link delays %d ms and %d ms each way: the extra time "
            "of the run over its files and the extra round-trip time (the run's logins, listings "
            "and closing included):" % (low, high))
        for row in rows:
            log(row)
