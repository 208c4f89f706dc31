"""Whole-process measurements shared by the benchmark scripts. Standard library only."""

import re
import subprocess
import sys


def timed(command, env=None):
    """Wall seconds and peak resident MiB of one run."""
    seconds, peak_mib, _ = timed_output(command, env)
    return seconds, peak_mib


def timed_output(command, env=None):
    """Wall seconds, peak resident MiB and standard output of one run."""
    done = subprocess.run(["/usr/bin/time", "-v"] + command, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        sys.exit("%s failed:\n%s%s" % (command[0], done.stdout, done.stderr))
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", done.stderr).group(1)
    seconds = 0.0
    for part in wall.split(":"):
        seconds = seconds * 60 + float(part)
    peak_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1))
    return seconds, peak_kib / 1024.0, done.stdout
