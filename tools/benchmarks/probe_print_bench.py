#!/usr/bin/env python3
"""Wall time and peak memory of `velmora-probe print` on a 24-megapixel 16-bit negative.

Writes the negative itself (an uncompressed 16-bit RGB TIFF of 6000 x 4000 pixels, the
scene of tiff_negatives.py), then runs every given probe in turn under
/usr/bin/time -v, the probes interleaved so that they share the machine's state, and
prints each run and the median of each probe.

    tools/benchmarks/probe_print_bench.py [--runs N] [--keep DIR] PROBE [PROBE...]

Give two probes (the build before a change and after it) to compare them side by side.
Standard library only.
"""

import argparse
import os
import statistics
import tempfile

from timing import timed
from tiff_negatives import write_negative

WIDTH, HEIGHT = 6000, 4000


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("probes", nargs="+", metavar="PROBE")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep", metavar="DIR", help="write the negative and the prints here")
    args = parser.parse_args()

    folder = args.keep or tempfile.mkdtemp(prefix="velmora_bench_")
    os.makedirs(folder, exist_ok=True)
    negative = os.path.join(folder, "negative_24mp.tif")
    if not os.path.exists(negative):
        write_negative(negative, WIDTH, HEIGHT)
    load = os.getloadavg()
    print("cores: %d, load average before: %.2f %.2f %.2f" % ((os.cpu_count(),) + load))
    results = {probe: [] for probe in args.probes}
    for run in range(args.runs):
        for i, probe in enumerate(args.probes):
            positive = os.path.join(folder, "positive_%d.tif" % i)
            seconds, peak_mib = timed([probe, "print", negative, positive])
            results[probe].append((seconds, peak_mib))
            print("run %d  %-50s %7.2f s  %7.0f MiB" % (run + 1, probe, seconds, peak_mib))
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    for probe, runs in results.items():
        print("median %-50s %7.2f s  %7.0f MiB" % (
            probe, statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs)))
    if not args.keep:
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        os.rmdir(folder)


if __name__ == "__main__":
    main()
