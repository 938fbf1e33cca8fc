"""Child processes: their time bounds, the end of one that stops with its stdin, a client's run."""

import os
import signal
import subprocess
import threading

SIM_START_TIMEOUT = 20.0
RUN_TIMEOUT = 300.0


def end_process(process, kill):
    """Ends a process that stops when its stdin closes; `kill` once it has not within 10 s."""
    if process.poll() is None:
        try:
            process.stdin.close()
        except OSError:
            pass
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            kill()
            process.wait()


def run_bounded(command, stdout, env, cwd, netns):
    """Runs a client to its end; (exit status, whether it was killed for taking too long).

    A blocking wait, not Popen.wait(timeout), whose polling would round every time up to 50 ms.
    """
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout,
                               stderr=subprocess.STDOUT, env=env, cwd=cwd, start_new_session=True,
                               preexec_fn=netns.enter() if netns else None)
    timed_out = threading.Event()

    def kill():
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except OSError:
            pass

    timer = threading.Timer(RUN_TIMEOUT, lambda: (timed_out.set(), kill()))
    timer.daemon = True
    timer.start()
    try:
        code = process.wait()
    except BaseException:
        kill()
        process.wait()
        raise
    finally:
        timer.cancel()
    return code, timed_out.is_set()
