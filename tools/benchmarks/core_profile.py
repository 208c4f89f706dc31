#!/usr/bin/env python3
"""How many cores one run of a command keeps busy, slice by slice.

Runs the command under `perf record -a` (every core sampled FREQ times a second on the
cpu-clock timer, kernel time included) and counts, in slices of SLICE seconds from the
command's start, the samples of the command's own process: a core that runs the process
for a whole slice gives FREQ x SLICE of them, so their count over that number is the
cores the process kept busy. Prints every slice with its busy cores and the functions
seen most in it, then the wall time, the slices' time with at most one core busy (fewer
than 1.5 cores) and the CPU time in all. Other processes on the machine are not
counted, but they take cores from the command: measure on a quiet machine.

    tools/benchmarks/core_profile.py [--slice S] [--freq F] [--top N] -- COMMAND [ARG...]

e.g. tools/benchmarks/core_profile.py -- build/bin/velmora-probe export in.tif out.tif

Needs perf (Debian package linux-perf) and the right to record every core (root, or
kernel.perf_event_paranoid at most 0). Standard library only.
"""

import argparse
import collections
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--slice", type=float, default=0.1, help="seconds per slice (0.1)")
    parser.add_argument("--freq", type=int, default=1000, help="samples a second on each core (1000)")
    parser.add_argument("--top", type=int, default=3, help="functions named per slice (3)")
    parser.add_argument("--keep", metavar="FILE", help="keep perf's recording here")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given")
    if not shutil.which("perf"):
        sys.exit("core_profile.py needs perf (Debian package linux-perf)")

    folder = tempfile.mkdtemp(prefix="velmora_core_profile_")
    data = args.keep or os.path.join(folder, "perf.data")
    pid_file = os.path.join(folder, "pid")
    # The shell writes its process id and becomes the command: the samples of that
    # process (all its threads) are the command's.
    wrapper = ["sh", "-c", 'echo $$ > "$0"; exec "$@"', pid_file] + command
    recorded = subprocess.run(["perf", "record", "-a", "-e", "cpu-clock", "-F", str(args.freq),
                               "-o", data, "--"] + wrapper)
    if recorded.returncode != 0:
        sys.exit("the command or perf failed (status %d)" % recorded.returncode)
    with open(pid_file) as f:
        pid = int(f.read())
    script = subprocess.run(["perf", "script", "-i", data, "-F", "pid,time,ip,sym", "--ns"],
                            capture_output=True, text=True)
    if script.returncode != 0:
        sys.exit("perf script failed:\n" + script.stderr)

    samples = []  # (time, function) of the command's samples
    for line in script.stdout.splitlines():
        parts = line.split(None, 3)  # pid, time, address, function (which may hold spaces)
        if len(parts) < 3 or not parts[0].isdigit() or int(parts[0]) != pid:
            continue
        time = float(parts[1].rstrip(":"))
        function = parts[3].strip()[:48] if len(parts) > 3 else "[unknown]"
        samples.append((time, function))
    if not samples:
        sys.exit("no samples of process %d" % pid)
    start = min(t for t, _ in samples)
    end = max(t for t, _ in samples)
    full_slice = args.freq * args.slice
    slices = collections.defaultdict(list)
    for time, function in samples:
        slices[int((time - start) / args.slice)].append(function)

    one_core = 0.0
    print("%8s %6s  %s" % ("from s", "cores", "most seen"))
    for index in range(int((end - start) / args.slice) + 1):
        functions = slices.get(index, [])
        cores = len(functions) / full_slice
        if cores < 1.5:
            one_core += args.slice
        common = collections.Counter(functions).most_common(args.top)
        print("%8.1f %6.2f  %s" % (index * args.slice, cores,
                                   ", ".join("%s %d%%" % (f, 100 * n // len(functions)) for f, n in common)))
    print("wall (first to last sample): %.2f s" % (end - start))
    print("time with at most one core busy: %.1f s" % one_core)
    print("CPU time: %.2f s" % (len(samples) / args.freq))
    shutil.rmtree(folder)


if __name__ == "__main__":
    main()
