"""Whole-process measurements shared by the benchmark scripts. Standard library only."""

import re
import subprocess
import sys
import threading
import time


def timed(command, env=None):
    """Wall seconds and peak resident MiB of one run."""
    seconds, peak_mib, _ = timed_output(command, env)
    return seconds, peak_mib


def timed_output(command, env=None):
    """Wall seconds, peak resident MiB and standard output of one run."""
    seconds, peak_mib, lines = timed_lines(command, env)
    return seconds, peak_mib, "".join(line for _, line in lines)


def timed_lines(command, env=None):
    """Wall seconds and peak resident MiB of one run, and its standard output as
    (seconds since the launch when the line arrived, line) pairs."""
    seconds, peak_mib, _, lines = measured(command, env)
    return seconds, peak_mib, lines


def measured(command, env=None):
    """Wall seconds, peak resident MiB and CPU seconds (user and system, of the process
    and the children it waited for) of one run, and its standard output as in
    timed_lines."""
    began = time.monotonic()
    process = subprocess.Popen(["/usr/bin/time", "-v"] + command, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=env)
    errors = []
    reader = threading.Thread(target=lambda: errors.append(process.stderr.read()))
    reader.start()
    lines = [(time.monotonic() - began, line) for line in process.stdout]
    process.wait()
    reader.join()
    stdout, stderr = "".join(line for _, line in lines), errors[0]
    if process.returncode != 0:
        sys.exit("%s failed:\n%s%s" % (command[0], stdout, stderr))
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", stderr).group(1)
    seconds = 0.0
    for part in wall.split(":"):
        seconds = seconds * 60 + float(part)
    peak_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", stderr).group(1))
    cpu = sum(float(re.search(r"%s time \(seconds\): ([\d.]+)" % kind, stderr).group(1)) for kind in ("User", "System"))
    return seconds, peak_kib / 1024.0, cpu, lines


def interleaved_rounds(jobs, runs, run, label=lambda build: build):
    """Runs every job of `jobs` ((name, build, ...) tuples) once a round, `runs` rounds, so
    that builds and measurements share the machine's state; prints each run's wall time
    and peak memory (the first two values `run(job)` gives) and returns (name, build) ->
    [what run gave] in round order."""
    results = {}
    for round_ in range(runs):
        for job in jobs:
            outcome = run(job)
            results.setdefault((job[0], job[1]), []).append(outcome)
            print("run %d  %-13s %-40s %7.2f s  %6.0f MiB" % (
                round_ + 1, job[0], label(job[1]), outcome[0], outcome[1]), flush=True)
    return results
