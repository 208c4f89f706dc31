#!/usr/bin/env python3
"""The window's start and a frame's first load, timed with velmora-drive.

Writes a 24-megapixel 16-bit negative (the scene of tiff_negatives.py) and runs every
given velmora-drive twice a round, interleaved: with an empty script (the window starts,
shows and closes) and with a script that opens the negative and waits until the window
is idle (its frame loaded, analysed, printed and shown). Each run is timed whole under
/usr/bin/time -v; the start is the empty run's wall time, the first frame the difference
of the two. Prints every run and the medians.

    tools/benchmarks/window_bench.py [--runs N] [--keep DIR] DRIVE [DRIVE...]

Give two drives (the build before a change and after it) to compare them side by side.
Standard library only.
"""

import argparse
import json
import os
import shutil
import statistics
import tempfile

from timing import timed
from tiff_negatives import write_negative

WIDTH, HEIGHT = 6000, 4000


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("drives", nargs="+", metavar="DRIVE", help="path of a velmora-drive")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep", metavar="DIR", help="write the negative and the scripts here")
    args = parser.parse_args()

    folder = args.keep or tempfile.mkdtemp(prefix="velmora_window_bench_")
    os.makedirs(folder, exist_ok=True)
    negative = os.path.join(folder, "negative_24mp.tif")
    if not os.path.exists(negative):
        write_negative(negative, WIDTH, HEIGHT)
    scripts = {"start": [], "open": [{"do": "open", "files": [negative]},
                                     {"do": "wait_idle", "timeout_ms": 300000}]}
    for name, steps in scripts.items():
        with open(os.path.join(folder, name + ".json"), "w") as out:
            json.dump(steps, out)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env.pop("DISPLAY", None)

    print("cores: %d, load average before: %.2f %.2f %.2f" % ((os.cpu_count(),) + os.getloadavg()))
    for drive in args.drives:  # a first run of each fills the caches
        timed([drive, os.path.join(folder, "open.json")], env)
    results = {drive: {"start": [], "open": []} for drive in args.drives}
    for run in range(args.runs):
        for drive in args.drives:
            for name in scripts:
                seconds, peak_mib = timed([drive, os.path.join(folder, name + ".json")], env)
                results[drive][name].append(seconds)
                print("run %d  %-45s %-5s %6.2f s  %6.0f MiB" % (run + 1, drive, name, seconds, peak_mib))
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    for drive in args.drives:
        start = statistics.median(results[drive]["start"])
        frame = statistics.median(o - s for o, s in zip(results[drive]["open"], results[drive]["start"]))
        print("median %-45s start %.2f s, first frame %.2f s more" % (drive, start, frame))
    if not args.keep:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
