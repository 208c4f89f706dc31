#!/usr/bin/env python3
"""Wall time and peak memory of `velmora-probe export` beside rawtherapee-cli.

Writes a 24-megapixel 16-bit negative (an uncompressed 16-bit RGB TIFF of 6000 x 4000
pixels, the scene of tiff_negatives.py) and exports it as a 16-bit Deflate TIFF with
every given probe and with rawtherapee-cli, each run under /usr/bin/time -v, all of them
interleaved so that they share the machine's state. rawtherapee-cli, a general raw
developer, is the yardstick: it is installed with apt here when it is missing (as root,
or through sudo), never by the program's own setup. Prints the machine's cores and load,
every run, the medians and each probe's ratios to the yardstick.

    tools/benchmarks/export_bench.py [--runs N] [--keep DIR] [--velmora-only] PROBE [PROBE...]

Give two probes (the build before a change and after it) to compare them side by side.

Standard library only.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile

from timing import timed
from tiff_negatives import write_negative

WIDTH, HEIGHT = 6000, 4000
REFERENCE = "rawtherapee-cli"


def install_reference():
    if shutil.which(REFERENCE):
        return
    root = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(root + ["apt-get", "update", "-q"], check=True, env=env)
    subprocess.run(root + ["apt-get", "install", "-y", "-q", "--no-install-recommends", "rawtherapee"],
                   check=True, env=env)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("probes", nargs="+", metavar="PROBE", help="path of a velmora-probe")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keep", metavar="DIR", help="write the negative and the exports here")
    parser.add_argument("--velmora-only", action="store_true", help="leave the reference out")
    args = parser.parse_args()

    if not args.velmora_only:
        install_reference()
    folder = args.keep or tempfile.mkdtemp(prefix="velmora_export_bench_")
    os.makedirs(folder, exist_ok=True)
    negative = os.path.join(folder, "negative_24mp.tif")
    if not os.path.exists(negative):
        write_negative(negative, WIDTH, HEIGHT)
    # The reference keeps its settings and caches under a home of its own.
    reference_home = os.path.join(folder, "reference_home")
    os.makedirs(reference_home, exist_ok=True)
    reference_env = dict(os.environ, HOME=reference_home, XDG_CONFIG_HOME=reference_home,
                         XDG_CACHE_HOME=reference_home)

    reference_out = os.path.join(folder, "reference.tif")
    commands = {}
    for i, probe in enumerate(args.probes):
        ours_out = os.path.join(folder, "velmora_%d.tif" % i)
        commands[probe] = ([probe, "export", negative, ours_out, "--format", "tiff"], None)
    if not args.velmora_only:
        # -t z: Deflate-compressed TIFF, -b16: 16 bits per sample, -Y: replace the output.
        commands[REFERENCE] = ([REFERENCE, "-o", reference_out, "-b16", "-tz", "-Y", "-c", negative],
                               reference_env)

    print("cores: %d, load average before: %.2f %.2f %.2f" % ((os.cpu_count(),) + os.getloadavg()))
    for name, (command, env) in commands.items():  # a first run of each fills the caches
        timed(command, env)
    results = {name: [] for name in commands}
    for run in range(args.runs):
        for name, (command, env) in commands.items():
            seconds, peak_mib = timed(command, env)
            results[name].append((seconds, peak_mib))
            print("run %d  %-50s %7.2f s  %7.0f MiB" % (run + 1, name, seconds, peak_mib))
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    medians = {}
    for name, runs in results.items():
        medians[name] = (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs))
        print("median %-50s %7.2f s  %7.0f MiB" % ((name,) + medians[name]))
    if not args.velmora_only:
        reference = medians[REFERENCE]
        for probe in args.probes:
            ours = medians[probe]
            print("%s: time ratio %.2f (target at most 0.12), memory ratio %.2f (target at most 0.75)" % (
                probe, ours[0] / reference[0], ours[1] / reference[1]))
    if not args.keep:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
