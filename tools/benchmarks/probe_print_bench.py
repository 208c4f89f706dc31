#!/usr/bin/env python3
"""Wall time and peak memory of `velmora-probe print` on a 24-megapixel 16-bit negative.

Writes the negative itself (an uncompressed 16-bit RGB TIFF of 6000 x 4000 pixels: a
colour negative of a scene lit from dark at the left to bright at the right, darker
towards the bottom, with a little grain), then runs every given probe in turn under
/usr/bin/time -v, the probes interleaved so that they share the machine's state, and
prints each run and the median of each probe.

    tools/benchmarks/probe_print_bench.py [--runs N] [--keep DIR] PROBE [PROBE...]

Give two probes (the build before a change and after it) to compare them side by side.
Standard library only.
"""

import argparse
import math
import os
import random
import re
import statistics
import struct
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 6000, 4000
LEVELS = 64  # distinct row brightnesses from top to bottom
BASE = (0.25, 0.55, 0.80)  # film-base density per channel (the orange mask)
GAMMA = (0.55, 0.60, 0.65)  # density per decade of exposure per channel
EXPOSURE_RANGE = 2.0  # decades of exposure from the left edge to the right
ROWS_PER_STRIP = 16


def srgb_encode(linear):
    if linear <= 0.0031308:
        return 12.92 * linear
    return 1.055 * linear ** (1 / 2.4) - 0.055


def negative_rows():
    """The row of each brightness level as little-endian 16-bit RGB samples."""
    grain = random.Random(12)
    rows = []
    for level in range(LEVELS):
        stops_down = 1.5 * level / (LEVELS - 1)
        samples = []
        for x in range(WIDTH):
            log_exposure = EXPOSURE_RANGE * x / (WIDTH - 1) - stops_down * math.log10(2)
            log_exposure = max(log_exposure, 0.0)
            for c in range(3):
                density = BASE[c] + GAMMA[c] * log_exposure + grain.gauss(0.0, 0.004)
                # A scanner stores the light it measured, sRGB-encoded.
                value = srgb_encode(10.0 ** -density)
                samples.append(min(65535, max(0, round(value * 65535))))
        rows.append(struct.pack("<%dH" % len(samples), *samples))
    return rows


def write_negative(path):
    rows = negative_rows()
    row_bytes = WIDTH * 3 * 2
    strips = (HEIGHT + ROWS_PER_STRIP - 1) // ROWS_PER_STRIP
    header_size = 8
    bits_offset = header_size
    strip_offsets_offset = bits_offset + 6
    strip_counts_offset = strip_offsets_offset + 4 * strips
    ifd_offset = strip_counts_offset + 4 * strips
    entries = [
        (256, 4, 1, WIDTH),  # ImageWidth
        (257, 4, 1, HEIGHT),  # ImageLength
        (258, 3, 3, bits_offset),  # BitsPerSample 16, 16, 16
        (259, 3, 1, 1),  # no compression
        (262, 3, 1, 2),  # RGB
        (273, 4, strips, strip_offsets_offset),  # StripOffsets
        (277, 3, 1, 3),  # SamplesPerPixel
        (278, 4, 1, ROWS_PER_STRIP),
        (279, 4, strips, strip_counts_offset),  # StripByteCounts
        (284, 3, 1, 1),  # chunky
    ]
    ifd_size = 2 + 12 * len(entries) + 4
    data_offset = ifd_offset + ifd_size
    offsets, counts = [], []
    for s in range(strips):
        rows_in_strip = min(ROWS_PER_STRIP, HEIGHT - s * ROWS_PER_STRIP)
        offsets.append(data_offset + s * ROWS_PER_STRIP * row_bytes)
        counts.append(rows_in_strip * row_bytes)
    with open(path, "wb") as out:
        out.write(b"II" + struct.pack("<HI", 42, ifd_offset))
        out.write(struct.pack("<3H", 16, 16, 16))
        out.write(struct.pack("<%dI" % strips, *offsets))
        out.write(struct.pack("<%dI" % strips, *counts))
        out.write(struct.pack("<H", len(entries)))
        for tag, kind, count, value in entries:
            packed = struct.pack("<H", value) + b"\0\0" if kind == 3 and count == 1 else struct.pack("<I", value)
            out.write(struct.pack("<HHI", tag, kind, count) + packed)
        out.write(struct.pack("<I", 0))
        for y in range(HEIGHT):
            out.write(rows[y * LEVELS // HEIGHT])


def run_once(probe, negative, positive):
    command = ["/usr/bin/time", "-v", probe, "print", negative, positive]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("%s failed:\n%s" % (probe, done.stderr))
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", done.stderr).group(1)
    seconds = 0.0
    for part in wall.split(":"):
        seconds = seconds * 60 + float(part)
    peak_kib = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1))
    return seconds, peak_kib / 1024.0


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
        write_negative(negative)
    load = os.getloadavg()
    print("cores: %d, load average before: %.2f %.2f %.2f" % ((os.cpu_count(),) + load))
    results = {probe: [] for probe in args.probes}
    for run in range(args.runs):
        for i, probe in enumerate(args.probes):
            positive = os.path.join(folder, "positive_%d.tif" % i)
            seconds, peak_mib = run_once(probe, negative, positive)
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
