#!/usr/bin/env python3
"""The raw road's targets measured in one run, beside the TIFF road and rawtherapee-cli.

A raw negative opened in the window, stepped through, in a roll of twelve and exported,
against the same negative as a TIFF file and against rawtherapee-cli; and the TIFF and
JPEG roads of every build against the first build's.

Every measurement is a whole process timed under /usr/bin/time -v (wall time, and the
peak resident memory of the largest process, as GNU time reports it), for every build
given (a bin folder holding velmora-probe and velmora-drive), the builds and the
measurements interleaved round after round so that they share the machine's state.
Before the rounds, untimed, each build opens each kind of file once in the window and
exports once (which fills the caches and checks that every export is a 16-bit Deflate
TIFF). Prints every run, the medians (and the fastest run), then each target with every
build's value and whether it meets it: a time "less" another is the median of the
rounds' differences, a target's ratio the ratio of two such medians.

The negative is written by the script: decode_bench.py's 6000 x 4000 Bayer DNG (16-bit
samples of an orange-based negative in an RGGB mosaic, uncompressed, 48 MB), and the
same picture as a 16-bit RGB TIFF, uncompressed (144 MB): the first build's
`velmora-probe decode` of the DNG (its float working image, 6000 x 4000) in 16 bits,
so both files hold one picture at one size and the TIFF decodes to what the raw file
does. The JPEG (of the "others" measurement) is that picture in 8 bits, as
`cjpeg -quality 95` makes it. The window runs offscreen (QT_QPA_PLATFORM=offscreen)
through velmora-drive: each script opens its files, waits until the window is idle and
ends with a `dump` that the script checks (every frame loaded, the window idle, the
frame shown the expected one).

Measurements (--only picks some; all by default):
  window  a roll of one raw frame opened and shown (`open`, `wait_idle`), less the
          window's start (a run with an empty script); the same for the TIFF; the ratio
          raw / TIFF (target at most 1.3).
  steps   one step to the next frame and back, per step: a roll of two frames (two
          copies of the file) opened, then `key Right`, `wait_idle`, `key Left`,
          `wait_idle`, less the same roll only opened, over 2; raw and TIFF, and the
          ratio raw / TIFF (target at most 1.3).
  roll12  a roll of twelve raw frames (twelve copies) opened, less the start; its ratio
          to the one-frame raw roll (target at most 2).
  export  `velmora-probe export DNG OUT.tif` (16-bit Deflate TIFF) beside rawtherapee-cli
          developing the same DNG into a 16-bit Deflate TIFF with its Film Negative tool
          on (a profile written here); ratios of time (target at most 0.35) and peak
          memory (target at most 0.75). rawtherapee-cli is installed with apt when
          missing, as export_bench.py does.
  others  the one-frame TIFF roll and a one-frame roll of the 24-megapixel JPEG (each
          less the start), and `velmora-probe export` of the TIFF (time and peak
          memory), per build; each later build's ratio to the first build's (target: at
          most 1.05, no more than 5 % worse).

    tools/benchmarks/raw_road_bench.py [--runs N] [--only WHAT,...] [--cores LIST]
                                       [--keep DIR] BIN [BIN...]

e.g. tools/benchmarks/raw_road_bench.py ../before/build/bin build/bin
--cores 0,1 runs every command under `taskset -c 0,1` (a two-core machine). The files
(about 1.1 GB with every measurement: the rolls are copies) go to a folder in /dev/shm
where there is one, so that the disk does not weigh in, unless that would leave less
than 4 GiB of memory available (then to the default temporary folder); they are removed
at the end. --keep DIR writes them there and keeps them (the negatives found there are
used again). With two builds a round takes about 3 to 5 minutes on 8 cores. Standard
library only, besides cjpeg (libjpeg-turbo-progs), taskset and /usr/bin/time.
"""

import argparse
import array
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

from decode_bench import HEIGHT, WIDTH, write_dng
from export_bench import REFERENCE, install_reference
from timing import interleaved_rounds, timed_output
from tiff_negatives import write_rows

MEASUREMENTS = ("window", "steps", "roll12", "export", "others")
ROLL = 12
WAIT_MS = 900000  # a roll of twelve raw frames on two cores takes a while
# Memory the measured programs may need besides the files (a raw export of an older
# build peaks at 2 GiB, the machine's other work needs some too).
PROGRAMS_ROOM = 4 * 2 ** 30
# The reference's profile: its neutral values with the Film Negative tool on. No
# [Version] section, so that it is read as a profile of the installed version (an older
# version number would select the tool's earlier way of working).
REFERENCE_PROFILE = "[Film Negative]\nEnabled=true\n"


# ----------------------------------------------------------------------------- files

def tiff_fields(path):
    """The first directory's fields of a TIFF file: tag -> list of values."""
    with open(path, "rb") as f:
        header = f.read(8)
        order = {b"II": "<", b"MM": ">"}.get(header[:2])
        if order is None or struct.unpack(order + "H", header[2:4])[0] != 42:
            sys.exit("%s is not a TIFF file" % path)
        f.seek(struct.unpack(order + "I", header[4:8])[0])
        count = struct.unpack(order + "H", f.read(2))[0]
        entries = [struct.unpack(order + "HHI4s", f.read(12)) for _ in range(count)]
        sizes = {1: ("B", 1), 3: ("H", 2), 4: ("I", 4)}
        fields = {}
        for tag, kind, n, value in entries:
            if kind not in sizes:
                continue
            code, size = sizes[kind]
            if n * size > 4:
                f.seek(struct.unpack(order + "I", value)[0])
                value = f.read(n * size)
            fields[tag] = list(struct.unpack(order + "%d%s" % (n, code), value[:n * size]))
        return order, fields


def row_starts(fields, row_bytes):
    """The file offset of every row of an uncompressed strip-organised TIFF."""
    starts = []
    for offset, count in zip(fields[273], fields[279]):
        starts.extend(range(offset, offset + count, row_bytes))
    return starts


def converted_rows(path, kind, convert):
    """The rows of an uncompressed, chunky RGB TIFF of samples of the given kind ("f" or
    "H"), each row through convert (a list of samples to bytes). The pictures here are
    bands of identical rows: each distinct row is converted once."""
    order, fields = tiff_fields(path)
    bits, sample_format = {"f": (32, 3), "H": (16, 1)}[kind]
    if (fields.get(258, [0])[0], fields.get(339, [1])[0], fields.get(277, [1])[0],
            fields.get(259, [1])[0], fields.get(284, [1])[0]) != (bits, sample_format, 3, 1, 1):
        sys.exit("%s is not an uncompressed %d-bit RGB TIFF" % (path, bits))
    if (fields[256][0], fields[257][0]) != (WIDTH, HEIGHT):
        sys.exit("%s is %d x %d, not %d x %d" % (path, fields[256][0], fields[257][0], WIDTH, HEIGHT))
    row_bytes = WIDTH * 3 * bits // 8
    with open(path, "rb") as f:
        data = f.read()
    starts = row_starts(fields, row_bytes)
    swap = (order == "<") != (sys.byteorder == "little")
    done = {}
    rows = []
    for y in range(HEIGHT):
        raw = data[starts[y]:starts[y] + row_bytes]
        if raw not in done:
            values = array.array(kind)
            values.frombytes(raw)
            if swap:
                values.byteswap()
            done[raw] = convert(values)
        rows.append(done[raw])
    return rows


def to_16_bits(values):
    wide = array.array("H", [min(65535, max(0, int(v * 65535.0 + 0.5))) for v in values])
    if sys.byteorder != "little":
        wide.byteswap()
    return wide.tobytes()


def to_8_bits(values):
    return bytes((v * 255 + 32767) // 65535 for v in values)


def make_negatives(folder, first_bin, needed, copies, run_prefix):
    """Writes the files the measurements need (those already there are kept) and the
    copies of the rolls (kind -> count); returns the files' paths."""
    files = {"dng": os.path.join(folder, "negative_24mp.dng"),
             "tif": os.path.join(folder, "negative_24mp.tif"),
             "jpg": os.path.join(folder, "negative_24mp.jpg")}

    def written(path, write):
        if not os.path.exists(path):
            root, extension = os.path.splitext(path)
            part = root + ".part" + extension
            write(part)
            os.replace(part, path)

    def write_tiff(path):
        # The DNG as the program decodes it (its float working image), in 16 bits.
        decoded = os.path.join(folder, "decoded_float.tif")
        subprocess.run(run_prefix + [os.path.join(first_bin, "velmora-probe"), "decode", files["dng"], decoded],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        rows = converted_rows(decoded, "f", to_16_bits)
        os.remove(decoded)
        write_rows(path, WIDTH, HEIGHT, lambda y: rows[y], "u16", 3)

    def write_jpeg(path):
        ppm = os.path.join(folder, "negative_24mp.ppm")
        with open(ppm, "wb") as out:
            out.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
            out.writelines(converted_rows(files["tif"], "H", to_8_bits))
        subprocess.run(["cjpeg", "-quality", "95", "-outfile", path, ppm], check=True)
        os.remove(ppm)

    written(files["dng"], write_dng)
    if "tif" in needed or "jpg" in needed:
        written(files["tif"], write_tiff)
    if "jpg" in needed:
        written(files["jpg"], write_jpeg)
    # Rolls of copies, each frame a file of its own.
    for kind, count in copies.items():
        for i in range(count):
            copy = os.path.join(folder, "frame_%02d.%s" % (i + 1, kind))
            written(copy, lambda path, kind=kind: shutil.copyfile(files[kind], path))
    return files


def check_tiff_16_deflate(path, who):
    _, fields = tiff_fields(path)
    bits, compression = fields.get(258, [0]), fields.get(259, [1])[0]
    if set(bits) != {16} or compression not in (8, 32946):
        sys.exit("%s wrote %s with %s bits per sample and compression %d, not a 16-bit Deflate TIFF" % (
            who, path, bits, compression))
    return "%d x %d, %d x 16 bits, Deflate" % (fields[256][0], fields[257][0], len(bits))


def memory_folder(kinds, copies):
    """/dev/shm when it holds the files and leaves the programs room; else None (the
    default temporary folder)."""
    if not os.path.isdir("/dev/shm"):
        return None
    sizes = {"dng": WIDTH * HEIGHT * 2, "tif": WIDTH * HEIGHT * 6, "jpg": 0}
    files = sum(sizes[kind] * (1 + copies.get(kind, 0)) for kind in kinds)
    files += WIDTH * HEIGHT * 12  # the float decode the TIFF is made of, for a while
    available = 0
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                available = int(line.split()[1]) * 1024
    room = os.statvfs("/dev/shm")
    if room.f_bavail * room.f_frsize < files or available - files < PROGRAMS_ROOM:
        print("/dev/shm would leave the programs %.1f GiB of memory; the files go to the disk" % (
            (available - files) / 2.0 ** 30))
        return None
    return "/dev/shm"


# ----------------------------------------------------------------------------- runs

def drive_scripts(files, folder, needed):
    """name -> (steps, what the final dump must show: frames, current index)."""
    def frames(kind, count):
        return [os.path.join(folder, "frame_%02d.%s" % (i + 1, kind)) for i in range(count)]

    def opened(paths):
        return [{"do": "open", "files": paths}, {"do": "wait_idle", "timeout_ms": WAIT_MS}]

    there_and_back = [{"do": "key", "key": "Right"}, {"do": "wait_idle", "timeout_ms": WAIT_MS},
                      {"do": "key", "key": "Left"}, {"do": "wait_idle", "timeout_ms": WAIT_MS}]
    scripts = {"start": []} if "start" in needed else {}
    for kind in ("dng", "tif", "jpg"):
        if "open " + kind in needed:
            scripts["open " + kind] = opened([files[kind]])
        if "steps " + kind in needed:
            scripts["roll2 " + kind] = opened(frames(kind, 2))
            scripts["steps " + kind] = opened(frames(kind, 2)) + there_and_back
    if "roll12 dng" in needed:
        scripts["roll12 dng"] = opened(frames("dng", ROLL))
    for name, steps in scripts.items():
        paths = steps[0]["files"] if steps else []
        scripts[name] = (steps + [{"do": "dump"}], paths)
    return scripts


def check_dump(name, output, paths, stepped):
    """Exits when the window's last state is not what the script asked for."""
    lines = [line for line in output.splitlines() if line.startswith("{")]
    if not lines:
        sys.exit("%s: velmora-drive printed no state" % name)
    state = json.loads(lines[-1])
    problems = []
    if [frame["path"] for frame in state["frames"]] != paths:
        problems.append("frames %s" % [frame["path"] for frame in state["frames"]])
    problems += ["%s failed: %s" % (frame["path"], frame["load_error"])
                 for frame in state["frames"] if frame.get("load_error")]
    if not state.get("idle"):
        problems.append("not idle")
    if state.get("crashes"):
        problems.append("%d errors captured" % state["crashes"])
    if paths and state.get("current_index") != 0:
        problems.append("frame %s shown" % state.get("current_index"))
    if stepped:
        # Both frames were loaded: the second one's load is among the last texts.
        loaded = [text for text in state.get("status_history", []) if text.startswith("Loaded ")]
        if not any(paths[1] in text for text in loaded):
            problems.append("the second frame never shown (status: %s)" % state.get("status_history"))
    if problems:
        sys.exit("%s: %s" % (name, "; ".join(problems)))
    return state


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bins", nargs="+", metavar="BIN",
                        help="a build's bin folder (velmora-probe and velmora-drive)")
    parser.add_argument("--runs", type=int, default=3, help="timed rounds (3)")
    parser.add_argument("--only", default=",".join(MEASUREMENTS), metavar="WHAT,...",
                        help="measurements, of: %s" % ", ".join(MEASUREMENTS))
    parser.add_argument("--cores", metavar="LIST", help="run every command under taskset -c LIST")
    parser.add_argument("--keep", metavar="DIR", help="write the files here and keep them")
    args = parser.parse_args()
    chosen = args.only.split(",")
    for what in chosen:
        if what not in MEASUREMENTS:
            parser.error("no measurement %r (%s)" % (what, ", ".join(MEASUREMENTS)))
    if args.runs < 1:
        parser.error("--runs takes at least 1")
    bins = [os.path.abspath(b) for b in args.bins]
    for b in bins:
        for program in ("velmora-probe", "velmora-drive"):
            if not os.access(os.path.join(b, program), os.X_OK):
                parser.error("%s has no %s" % (b, program))
    prefix = ["taskset", "-c", args.cores] if args.cores else []

    # The runs each measurement needs.
    needed = set()
    if "window" in chosen:
        needed |= {"start", "open dng", "open tif"}
    if "steps" in chosen:
        needed |= {"steps dng", "steps tif"}
    if "roll12" in chosen:
        needed |= {"start", "open dng", "roll12 dng"}
    if "export" in chosen:
        needed |= {"export dng", "reference dng"}
    if "others" in chosen:
        needed |= {"start", "open tif", "open jpg", "export tif"}
    file_kinds = {"dng"}
    if needed & {"open tif", "steps tif", "export tif"}:
        file_kinds.add("tif")
    if "open jpg" in needed:
        file_kinds.add("jpg")
    copies = {"dng": ROLL if "roll12 dng" in needed else 2 if "steps dng" in needed else 0,
              "tif": 2 if "steps tif" in needed else 0}
    if "reference dng" in needed:
        install_reference()

    began = time.monotonic()
    print("cores: %d%s, load average before: %.2f %.2f %.2f" % (
        (os.cpu_count(), " (runs on %s)" % args.cores if args.cores else "") + os.getloadavg()))
    if args.keep:
        folder = os.path.abspath(args.keep)
        os.makedirs(folder, exist_ok=True)
    else:
        folder = tempfile.mkdtemp(prefix="velmora_raw_road_", dir=memory_folder(file_kinds, copies))
    print("files in %s" % folder)
    try:
        files = make_negatives(folder, bins[0], file_kinds, copies, prefix)
        for kind in sorted(k for k in file_kinds if k in files):
            print("%s: %.1f MB" % (files[kind], os.path.getsize(files[kind]) / 1e6))
        print("files written in %.0f s" % (time.monotonic() - began))

        scripts = drive_scripts(files, folder, needed)
        for name, (steps, _) in scripts.items():
            with open(os.path.join(folder, name.replace(" ", "_") + ".json"), "w") as out:
                json.dump(steps, out)
        drive_env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        drive_env.pop("DISPLAY", None)

        # Every job: (name, build or None, command, environment, check of its output).
        jobs = []
        for name in scripts:
            for b in bins:
                script = os.path.join(folder, name.replace(" ", "_") + ".json")
                paths = scripts[name][1]
                check = (lambda out, name=name, paths=paths: check_dump(name, out, paths, name.startswith("steps")))
                jobs.append((name, b, [os.path.join(b, "velmora-drive"), script], drive_env, check))
        for kind in ("dng", "tif"):
            if "export " + kind not in needed:
                continue
            for i, b in enumerate(bins):
                out = os.path.join(folder, "export_%d_%s.tif" % (i, kind))
                jobs.append(("export " + kind, b, [os.path.join(b, "velmora-probe"), "export", files[kind], out,
                                                   "--format", "tiff"], None, out))
        if "reference dng" in needed:
            # The reference keeps its settings and caches under a home of its own.
            reference_home = os.path.join(folder, "reference_home")
            os.makedirs(reference_home, exist_ok=True)
            reference_env = dict(os.environ, HOME=reference_home, XDG_CONFIG_HOME=reference_home,
                                 XDG_CACHE_HOME=reference_home)
            profile = os.path.join(folder, "film_negative.pp3")
            with open(profile, "w") as f:
                f.write(REFERENCE_PROFILE)
            out = os.path.join(folder, "reference_dng.tif")
            # -b16: 16 bits per sample, -tz: Deflate-compressed TIFF, -Y: replace the output.
            jobs.append(("reference dng", None, [REFERENCE, "-o", out, "-p", profile, "-b16", "-tz", "-Y",
                                                 "-c", files["dng"]], reference_env, out))

        def run(job):
            name, b, command, env, check = job
            seconds, peak_mib, output = timed_output(prefix + command, env)
            if callable(check):
                check(output)
            else:
                if not os.path.exists(check):
                    sys.exit("%s wrote no %s:\n%s" % (command[0], check, output))
                os.remove(check)
            return seconds, peak_mib

        # A first round fills the caches (each build's window once per kind of file) and
        # checks what each program writes.
        warm = set()
        for kind in ("dng", "tif", "jpg"):
            warm.update([name for name in ("open " + kind, "roll2 " + kind, "roll12 " + kind)
                         if name in scripts][:1])
        for name, b, command, env, check in jobs:
            if not isinstance(check, str):
                if name in warm:
                    run((name, b, command, env, check))
            else:
                if name.startswith("reference"):
                    sidecar_folder = os.path.join(folder, "reference_profile")
                    os.makedirs(sidecar_folder, exist_ok=True)
                    out = os.path.join(sidecar_folder, "reference_dng.tif")
                    # -O writes the profile it used beside the output: the tool must be on in it.
                    subprocess.run(prefix + [REFERENCE, "-O", out] + command[3:], env=env, check=True,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    with open(out + ".pp3") as f:
                        used = f.read()
                    section = used.split("[Film Negative]\n", 1)[-1].split("\n\n", 1)[0]
                    if "[Film Negative]" not in used or "Enabled=true" not in section.splitlines():
                        sys.exit("%s did not turn its Film Negative tool on:\n%s" % (REFERENCE, section))
                    print("%s: %s; its Film Negative settings: %s" % (
                        " ".join(command), check_tiff_16_deflate(out, REFERENCE), " ".join(section.splitlines())))
                    shutil.rmtree(sidecar_folder)
                else:
                    timed_output(prefix + command, env)
                    print("%s %s: %s" % (b, name, check_tiff_16_deflate(check, "velmora-probe")))
                    os.remove(check)

        # (name, build) -> [(seconds, MiB)] in round order
        results = interleaved_rounds(jobs, args.runs, run, lambda build: build or REFERENCE)
        print("load average after: %.2f %.2f %.2f" % os.getloadavg())
        summarize(results, chosen, bins, args.runs)
    finally:
        if not args.keep:
            shutil.rmtree(folder)
    minutes, seconds = divmod(time.monotonic() - began, 60)
    print("the whole run took %d min %02d s" % (minutes, seconds))


# ----------------------------------------------------------------------------- summary

def summarize(results, chosen, bins, runs):
    """Prints the medians of every run, then each target with each build's value."""

    def times(name, b):
        return [r[0] for r in results[name, b]]

    def over(name, b, less="start", per=1):
        """Round by round: the run's time less the other run's, over per."""
        return [(t - s) / per for t, s in zip(times(name, b), times(less, b))]

    def shown(values):
        return "%.2f s [%.2f]" % (statistics.median(values), min(values))

    print("\n== medians of %d round%s [the fastest run]" % (runs, "" if runs == 1 else "s"))
    for (name, b), runs_of in results.items():
        print("median %-13s %-40s %7.2f s [%.2f]  %6.0f MiB" % (
            name, b or REFERENCE, statistics.median(r[0] for r in runs_of), min(r[0] for r in runs_of),
            statistics.median(r[1] for r in runs_of)))

    lines = []  # (target, build, value, met or None, what it is made of)

    def median_time(name, b):
        return statistics.median(times(name, b))

    if "window" in chosen:
        for b in bins:
            raw, tiff = over("open dng", b), over("open tif", b)
            lines.append(("1. one-frame roll opened and shown, raw / TIFF: at most 1.3", b,
                          statistics.median(raw) / statistics.median(tiff), 1.3,
                          "raw %s, TIFF %s over the start (%.2f s)" % (shown(raw), shown(tiff),
                                                                      median_time("start", b))))
    if "steps" in chosen:
        for b in bins:
            raw = over("steps dng", b, "roll2 dng", 2)
            tiff = over("steps tif", b, "roll2 tif", 2)
            lines.append(("2. a step to the next frame or back, raw / TIFF: at most 1.3", b,
                          statistics.median(raw) / statistics.median(tiff), 1.3,
                          "raw %s, TIFF %s a step" % (shown(raw), shown(tiff))))
    if "roll12" in chosen:
        for b in bins:
            twelve, one = over("roll12 dng", b), over("open dng", b)
            lines.append(("3. roll of twelve raw frames / of one, opened: at most 2", b,
                          statistics.median(twelve) / statistics.median(one), 2.0,
                          "twelve %s, one %s over the start" % (shown(twelve), shown(one))))
    if "export" in chosen:
        reference = results["reference dng", None]
        ref_time = statistics.median(r[0] for r in reference)
        ref_peak = statistics.median(r[1] for r in reference)
        for b in bins:
            ours = times("export dng", b)
            lines.append(("4. raw export time / %s's: at most 0.35" % REFERENCE, b,
                          statistics.median(ours) / ref_time, 0.35,
                          "%s against %s" % (shown(ours), shown(times("reference dng", None)))))
        for b in bins:
            peak = statistics.median(r[1] for r in results["export dng", b])
            lines.append(("5. raw export peak memory / %s's: at most 0.75" % REFERENCE, b,
                          peak / ref_peak, 0.75, "%.0f MiB against %.0f MiB" % (peak, ref_peak)))
    if "others" in chosen:
        first = bins[0]
        others = [("6. TIFF one-frame roll shown (over the start)", lambda b: over("open tif", b), "%.2f s"),
                  ("7. JPEG one-frame roll shown (over the start)", lambda b: over("open jpg", b), "%.2f s"),
                  ("8. TIFF export time", lambda b: times("export tif", b), "%.2f s"),
                  ("9. TIFF export peak memory", lambda b: [r[1] for r in results["export tif", b]], "%.0f MiB")]
        for title, values_of, unit in others:
            base = statistics.median(values_of(first))
            for b in bins:
                value = statistics.median(values_of(b))
                if b == first:
                    lines.append((title + ", a later build / the first: at most 1.05", b, None, None,
                                   (unit % value) + ", the first build"))
                else:
                    lines.append((title + ", a later build / the first: at most 1.05", b, value / base, 1.05,
                                  (unit + " against " + unit) % (value, base)))

    print("\n== targets (ratios of the medians; [the fastest round])")
    title = None
    for target, b, value, limit, detail in lines:
        if target != title:
            print(target)
            title = target
        if value is None:
            print("    %-32s %6s  %-6s  %s" % (b, "", "", detail))
        else:
            print("    %-32s %6.3f  %-6s  %s" % (b, value, "meets" if value <= limit else "MISSES", detail))

if __name__ == "__main__":
    main()
