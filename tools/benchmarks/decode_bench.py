#!/usr/bin/env python3
"""Wall time and peak memory of `velmora-probe decode` on 24-megapixel files of every kind.

Writes the files itself, each of 6000 x 4000 pixels: a Bayer DNG (16-bit samples of a
negative's colours in an RGGB mosaic, uncompressed); the scene of tiff_negatives.py as a
16-bit RGB TIFF, uncompressed and as `tiffcp -c zip` recompresses it with Deflate; and
the same scene in 8 bits as `cjpeg -quality 95` makes a JPEG of it. Then, file by file,
runs every given probe in turn under /usr/bin/time -v, full and fast decode, the probes
interleaved so that they share the machine's state, and prints each run, the median and
fastest run of each probe and mode, and for every probe after the first its median time
and median peak memory as ratios to the first probe's. The files and the working images
go to a folder in memory (/dev/shm where there is one), so that the disk does not weigh
in.

    tools/benchmarks/decode_bench.py [--runs N] [--files KIND,...] PROBE [PROBE...]

KIND is dng, tiff, deflate or jpeg; all four by default. Give two probes (builds before
and after a change to the decoders) to compare them side by side. Standard library only,
besides tiffcp (libtiff-tools) and cjpeg (libjpeg-turbo-progs).
"""

import argparse
import array
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

from tiff_negatives import write_negative, write_negative_ppm
from timing import timed

WIDTH, HEIGHT = 6000, 4000
BLACK, WHITE = 64, 4095


def write_dng(path, variant=0):
    """An uncompressed RGGB DNG of a negative: orange base, denser to the right and down
    (each variant with its bands in another order, so that frames of one roll differ)."""
    rows = []
    for band in range(8):  # eight bands of rows, each a pair of mosaic rows
        density = 0.3 + 0.08 * ((band + 3 * variant) % 8)
        pair = []
        for first in ("RG", "GB"):
            row = array.array("H", bytes(2 * WIDTH))
            for x in range(WIDTH):
                colour = first[x % 2]
                base = {"R": 0.85, "G": 0.55, "B": 0.3}[colour]
                value = base * (1.0 - density * x / WIDTH)
                row[x] = int(BLACK + value * (WHITE - BLACK))
            if sys.byteorder != "little":
                row.byteswap()
            pair.append(row.tobytes())
        rows.append(pair)

    def entry(tag, kind, count, value):
        return struct.pack("<HHI", tag, kind, count) + value.ljust(4, b"\0")

    SHORT, LONG, ASCII, BYTE, RATIONAL, SRATIONAL = 3, 4, 2, 1, 5, 10
    extra = bytearray()
    header_size = 8
    tags = []

    def out_of_line(data):
        # Values longer than four bytes follow the directory; their offset is fixed below.
        extra_at = len(extra)
        extra.extend(data)
        if len(extra) % 2:
            extra.append(0)
        return extra_at

    def add(tag, kind, count, data):
        if len(data) <= 4:
            tags.append((tag, kind, count, data, None))
        else:
            tags.append((tag, kind, count, None, out_of_line(data)))

    sample_bytes = WIDTH * HEIGHT * 2
    add(254, LONG, 1, struct.pack("<I", 0))
    add(256, LONG, 1, struct.pack("<I", WIDTH))
    add(257, LONG, 1, struct.pack("<I", HEIGHT))
    add(258, SHORT, 1, struct.pack("<H", 16))
    add(259, SHORT, 1, struct.pack("<H", 1))
    add(262, SHORT, 1, struct.pack("<H", 32803))
    add(271, ASCII, 8, b"Velmora\0")
    add(272, ASCII, 6, b"Bench\0")
    add(273, LONG, 1, b"OFFS")  # the samples' offset, filled in below
    add(274, SHORT, 1, struct.pack("<H", 1))
    add(277, SHORT, 1, struct.pack("<H", 1))
    add(278, LONG, 1, struct.pack("<I", HEIGHT))
    add(279, LONG, 1, struct.pack("<I", sample_bytes))
    add(284, SHORT, 1, struct.pack("<H", 1))
    add(33421, SHORT, 2, struct.pack("<HH", 2, 2))
    add(33422, BYTE, 4, bytes([0, 1, 1, 2]))
    add(50706, BYTE, 4, bytes([1, 4, 0, 0]))
    add(50708, ASCII, 14, b"Velmora Bench\0")
    add(50714, SHORT, 1, struct.pack("<H", BLACK))
    add(50717, SHORT, 1, struct.pack("<H", WHITE))
    identity = [1, 0, 0, 0, 1, 0, 0, 0, 1]
    add(50721, SRATIONAL, 9, b"".join(struct.pack("<ii", v * 10000, 10000) for v in identity))
    add(50728, RATIONAL, 3, b"".join(struct.pack("<II", n, 1000) for n in (500, 1000, 800)))
    add(50778, SHORT, 1, struct.pack("<H", 21))

    directory_size = 2 + 12 * len(tags) + 4
    extra_start = header_size + directory_size
    samples_at = extra_start + len(extra)
    directory = bytearray(struct.pack("<H", len(tags)))
    for tag, kind, count, data, extra_at in tags:
        if tag == 273:
            data = struct.pack("<I", samples_at)
        if data is None:
            data = struct.pack("<I", extra_start + extra_at)
        directory += entry(tag, kind, count, data)
    directory += struct.pack("<I", 0)
    with open(path, "wb") as out:
        out.write(b"II*\0" + struct.pack("<I", header_size))
        out.write(directory)
        out.write(extra)
        for y in range(HEIGHT):
            out.write(rows[(y * 8 // HEIGHT)][y % 2])


def write_tiff(path, variant=0):
    write_negative(path, WIDTH, HEIGHT, "u16", 3, variant=variant)


def write_deflate_tiff(path):
    plain = path + ".plain.tif"
    write_tiff(plain)
    subprocess.run(["tiffcp", "-c", "zip", plain, path], check=True)
    os.remove(plain)


def write_jpeg(path, variant=0):
    ppm = path + ".ppm"
    write_negative_ppm(ppm, WIDTH, HEIGHT, variant)
    subprocess.run(["cjpeg", "-quality", "95", "-outfile", path, ppm], check=True)
    os.remove(ppm)


# kind: file name, what it holds, its writer
FILES = {
    "dng": ("negative_24mp.dng", "Bayer DNG, 16-bit, uncompressed", write_dng),
    "tiff": ("negative_24mp.tif", "16-bit RGB TIFF, uncompressed", write_tiff),
    "deflate": ("negative_24mp_deflate.tif", "16-bit RGB TIFF, Deflate", write_deflate_tiff),
    "jpeg": ("negative_24mp.jpg", "8-bit JPEG, quality 95", write_jpeg),
}


def bench(folder, path, probes, runs):
    """Prints the runs, medians and ratios of one file."""
    results = {}
    for run in range(runs):
        for mode in ("full", "fast"):
            for i, probe in enumerate(probes):
                out = os.path.join(folder, "out_%d.tif" % i)
                command = [probe, "decode", path] + (["--fast"] if mode == "fast" else []) + [out]
                seconds, peak_mib = timed(command)
                results.setdefault((probe, mode), []).append((seconds, peak_mib))
                print("run %d  %-4s %-50s %7.2f s  %7.0f MiB" % (run + 1, mode, probe, seconds, peak_mib))
                os.remove(out)
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    # On a shared machine the fastest run is the one least disturbed by others.
    medians = {}
    for (probe, mode), runs_of in results.items():
        medians[probe, mode] = (statistics.median(r[0] for r in runs_of), statistics.median(r[1] for r in runs_of))
        print("median %-4s %-50s %7.2f s  (fastest %.2f s)  %7.0f MiB" % (
            mode, probe, medians[probe, mode][0], min(r[0] for r in runs_of), medians[probe, mode][1]))
    for mode in ("full", "fast"):
        first = medians[probes[0], mode]
        for probe in probes[1:]:
            seconds, peak = medians[probe, mode]
            print("ratio  %-4s %-50s time %.3f  peak memory %.3f  (of the first probe's)" % (
                mode, probe, seconds / first[0], peak / first[1]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("probes", nargs="+", metavar="PROBE")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--files", default=",".join(FILES), metavar="KIND,...",
                        help="which files, of: %s" % ", ".join(FILES))
    args = parser.parse_args()
    kinds = args.files.split(",")
    for kind in kinds:
        if kind not in FILES:
            parser.error("no file kind %r (%s)" % (kind, ", ".join(FILES)))

    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    folder = tempfile.mkdtemp(prefix="velmora_decode_bench_", dir=base)
    try:
        print("cores: %d, load average before: %.2f %.2f %.2f" % ((os.cpu_count(),) + os.getloadavg()))
        for kind in kinds:
            name, what, write = FILES[kind]
            path = os.path.join(folder, name)
            write(path)
            print("== %s: %d x %d, %s, %.1f MB" % (name, WIDTH, HEIGHT, what, os.path.getsize(path) / 1e6))
            bench(folder, path, args.probes, args.runs)
            os.remove(path)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
