#!/usr/bin/env python3
"""The road from a key press to the frame shown, for every kind of file, in one run.

Measures, for every build given (a bin folder holding velmora-probe, velmora-drive and
velmora-bench), on 24-megapixel negatives of three kinds that it writes itself (a Bayer
DNG, a 16-bit RGB TIFF and a JPEG of quality 95, twelve distinct frames of each):

  read     `velmora-probe decode FRAME --fast OUT.tif` of the first frame of each kind
  step     a roll of five frames opened, then four steps forward (`key Right`,
           `wait_idle`, `dump`), less the same roll only opened, over four; the walk's
           peak memory and the largest gui_stall_ms of its dumps
  shown    a roll of the first frame opened and shown (`open`, `wait_idle`), less the
           window's start (a script of one `dump`)
  roll12   a roll of the twelve frames opened, less the start, and its peak memory
  analyze  `velmora-probe analyze` of the first frame and of all twelve of each kind:
           the CPU time a frame (user and system, decoders included; twelve less one,
           over eleven) and the twelve's peak memory
  walk12   that roll opened, then eleven steps forward, each waited for (`key Right`,
           `wait_idle`); its peak memory and its time less the start (TIFF, JPEG)
  keys12   the same eleven keys pressed at once (a held arrow key), then `wait_idle`:
           the last frame shown, the peak memory and the time less the start
  big roll, big walk, big keys
           the same on six 96-megapixel frames (a 16-bit TIFF and a JPEG of each of six
           negatives, 12000 x 8000): the roll opened, five steps waited for, and five
           keys at once
  pause    a roll of five frames opened, then four times 1.5 s on the frame (`sleep`)
           and a step forward (`key Right`, `wait_idle`), less the same roll with the
           pauses only, over four: a step to a frame read ahead, until idle (which
           holds the 200 ms the first processing run of a frame shown waits)

The window's runs count until their last dump arrives (the frame shown, the roll idle),
not until the program has ended: what a program does on its way out (finishing the
GPU's warm-up when it quits at once, say) is nobody's wait, and would otherwise be taken
off every other run with the start's.
  export   `velmora-probe export FRAME OUT.tif` (a 16-bit Deflate TIFF) of the first
           frame of each kind: time and peak memory
  redraw   `velmora-bench`'s live-preview redraw at 1920 x 1080 (its median time)

Every run is a whole process timed under /usr/bin/time -v (wall time, peak resident
memory of the largest process; for the window, also the moment each dump arrives), the
builds and the runs interleaved round after round.
A first, untimed round opens each kind once in each build's window. Prints every run,
the medians, then each target with every build's value and whether it meets it:

  1. a step / the read of one frame: at most 1.2, for TIFF, DNG and JPEG alike
  2. a one-frame roll shown / the read: at most 2.0
  3. the JPEG read / the TIFF read: at most 1.5
  4. the JPEG export / the TIFF export: at most 1.5, in time and in peak memory
  5. gui_stall_ms while walking the roll: at most 100
  6. the walk's peak memory: at most 1.5 GB
  7. a roll of twelve / a one-frame roll (TIFF, JPEG, DNG): at most 1.5 (3 on two cores
     or fewer, --cores), within 1.5 GB; the six 96-megapixel JPEGs' roll within 1.1 of
     the TIFFs' in peak memory
  8. no regression against the first build (at most 1.05 of its value): the TIFF and
     raw exports in time and memory, the preview's redraw
  9. eleven keys at once / the walk of twelve (TIFF, JPEG): peak memory at most 1.25,
     time (less the start) at most 0.6
 10. the 96-megapixel JPEG walk's peak / the TIFF walk's: at most 1.1; five keys at
     once / their own walk, peak memory: at most 1.25
 11. a step after a pause, until idle: at most 0.1 s (TIFF, DNG, JPEG); beside it the
     same less the 200 ms that the frame's first processing run waits
 12. the analysis's CPU time a frame: at most 0.35 s (DNG), 0.25 s (JPEG), 0.2 s (TIFF)

    tools/benchmarks/frame_road_bench.py [--runs N] [--kinds tif,dng,jpg]
                                         [--cores LIST] [--keep DIR] BIN [BIN...]

e.g. tools/benchmarks/frame_road_bench.py ../before/build/bin build/bin
--cores 0,1 runs every command under `taskset -c 0,1` (a two-core machine). The files
(about 6 GB with the 96-megapixel ones) go to /dev/shm when it leaves the programs 4 GiB
of memory, else to the default temporary folder; --keep DIR writes them there and keeps
them (files found there are used again). A build whose velmora-drive has no `sleep`
step runs no pause. Standard library only, besides cjpeg (libjpeg-turbo-progs), taskset
and /usr/bin/time.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from decode_bench import HEIGHT, WIDTH, write_dng, write_jpeg, write_tiff
from tiff_negatives import write_negative, write_negative_ppm
from timing import interleaved_rounds, measured

KINDS = ("tif", "dng", "jpg")
WRITERS = {"tif": write_tiff, "dng": write_dng, "jpg": write_jpeg}
ROLL, WALK, STEPS = 12, 5, 4
BIG_WIDTH, BIG_HEIGHT, BIG_ROLL = 12000, 8000, 6
HELD_KINDS = ("tif", "jpg")  # the held keys and the 96-megapixel frames
PAUSE_MS = 1500
DEBOUNCE_S = 0.2  # the wait of a frame's first processing run after its upload
WAIT_MS = 900000
PROGRAMS_ROOM = 4 * 2 ** 30
GB = 1e9


def write_big_tiff(path, variant=0):
    write_negative(path, BIG_WIDTH, BIG_HEIGHT, "u16", 3, variant=variant)


def write_big_jpeg(path, variant=0):
    ppm = path + ".ppm"
    write_negative_ppm(ppm, BIG_WIDTH, BIG_HEIGHT, variant)
    subprocess.run(["cjpeg", "-quality", "95", "-outfile", path, ppm], check=True)
    os.remove(ppm)


BIG_WRITERS = {"tif": write_big_tiff, "jpg": write_big_jpeg}


def frame_path(folder, kind, i):
    return os.path.join(folder, "frame_%02d.%s" % (i + 1, kind))


def big_path(folder, kind, i):
    return os.path.join(folder, "big_%02d.%s" % (i + 1, kind))


def write_frames(folder, kinds):
    rolls = [(kind, ROLL, frame_path, WRITERS[kind]) for kind in kinds]
    rolls += [(kind, BIG_ROLL, big_path, BIG_WRITERS[kind]) for kind in kinds if kind in HELD_KINDS]
    for kind, count, path_of, writer in rolls:
        for i in range(count):
            path = path_of(folder, kind, i)
            if not os.path.exists(path):
                part = path + ".part." + kind
                writer(part, variant=i)
                os.replace(part, path)
        print("%s: %d frames of %.1f MB" % (kind, count, os.path.getsize(path_of(folder, kind, 0)) / 1e6),
              flush=True)


def memory_folder(kinds):
    if not os.path.isdir("/dev/shm"):
        return None
    sizes = {"dng": WIDTH * HEIGHT * 2, "tif": WIDTH * HEIGHT * 6, "jpg": WIDTH * HEIGHT // 4}
    big = {"tif": BIG_WIDTH * BIG_HEIGHT * 6, "jpg": BIG_WIDTH * BIG_HEIGHT // 4}
    files = sum(sizes[kind] * ROLL + big.get(kind, 0) * BIG_ROLL for kind in kinds)
    with open("/proc/meminfo") as f:
        available = next(int(line.split()[1]) * 1024 for line in f if line.startswith("MemAvailable:"))
    room = os.statvfs("/dev/shm")
    if room.f_bavail * room.f_frsize < files or available - files < PROGRAMS_ROOM:
        return None
    return "/dev/shm"


def scripts_of(folder, kinds, pauses):
    """name -> (steps, the frames the roll holds, the frame shown at the end)."""
    def opened(paths):
        return [{"do": "open", "files": paths}, {"do": "wait_idle", "timeout_ms": WAIT_MS}, {"do": "dump"}]

    def waited(count, before=()):
        steps = []
        for _ in range(count):
            steps += list(before) + [{"do": "key", "key": "Right"}, {"do": "wait_idle", "timeout_ms": WAIT_MS},
                                     {"do": "dump"}]
        return steps

    def at_once(count):
        return [{"do": "key", "key": "Right"}] * count + [{"do": "wait_idle", "timeout_ms": WAIT_MS}, {"do": "dump"}]

    pause = {"do": "sleep", "ms": PAUSE_MS}
    scripts = {"start": ([{"do": "dump"}], [], None)}
    for kind in kinds:
        walk = [frame_path(folder, kind, i) for i in range(WALK)]
        scripts["shown " + kind] = (opened(walk[:1]), walk[:1], 0)
        scripts["open5 " + kind] = (opened(walk), walk, 0)
        scripts["walk " + kind] = (opened(walk) + waited(STEPS), walk, STEPS)
        if pauses:
            scripts["pause " + kind] = (opened(walk) + waited(STEPS, [pause]), walk, STEPS)
            scripts["pauses " + kind] = (opened(walk) + [pause] * STEPS + [{"do": "dump"}], walk, 0)
        roll = [frame_path(folder, kind, i) for i in range(ROLL)]
        scripts["roll12 " + kind] = (opened(roll), roll, 0)
        if kind in HELD_KINDS:
            scripts["walk12 " + kind] = (opened(roll) + waited(ROLL - 1), roll, ROLL - 1)
            scripts["keys12 " + kind] = (opened(roll) + at_once(ROLL - 1), roll, ROLL - 1)
            big = [big_path(folder, kind, i) for i in range(BIG_ROLL)]
            scripts["big roll " + kind] = (opened(big), big, 0)
            scripts["big walk " + kind] = (opened(big) + waited(BIG_ROLL - 1), big, BIG_ROLL - 1)
            scripts["big keys " + kind] = (opened(big) + at_once(BIG_ROLL - 1), big, BIG_ROLL - 1)
    return scripts


def cores_of(listed):
    """How many cores a taskset list ("0,1", "0-3,8") names; this process's without one."""
    if not listed:
        return len(os.sched_getaffinity(0))
    count = 0
    for part in listed.split(","):
        first, _, last = part.partition("-")
        count += int(last or first) - int(first) + 1
    return count


def sleeps(build, folder, env):
    """Whether the build's velmora-drive has the sleep step."""
    script = os.path.join(folder, "sleep_probe.json")
    with open(script, "w") as out:
        json.dump([{"do": "sleep", "ms": 0}], out)
    done = subprocess.run([os.path.join(build, "velmora-drive"), script], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    return done.returncode == 0


def check_dumps(name, output, paths, shown):
    """The dumps, after checking that the last one shows the roll idle on the expected frame."""
    dumps = [json.loads(line) for line in output.splitlines() if line.startswith("{")]
    if not dumps:
        sys.exit("%s: velmora-drive printed no state" % name)
    state = dumps[-1]
    problems = []
    if [frame["path"] for frame in state["frames"]] != paths:
        problems.append("frames %s" % [frame["path"] for frame in state["frames"]])
    problems += ["%s failed: %s" % (f["path"], f["load_error"]) for f in state["frames"] if f.get("load_error")]
    if not state.get("idle"):
        problems.append("not idle")
    if state.get("crashes"):
        problems.append("%d errors captured" % state["crashes"])
    if shown is not None and state.get("current_index") != shown:
        problems.append("frame %s shown, not %s" % (state.get("current_index"), shown))
    if shown is not None and not any(t.startswith("Loaded " + paths[shown]) for t in state.get("status_history", [])):
        problems.append("frame %d never loaded (status: %s)" % (shown, state.get("status_history")))
    if problems:
        sys.exit("%s: %s" % (name, "; ".join(problems)))
    return dumps


def redraw_ms(output):
    """velmora-bench's median time of the preview's redraw, in milliseconds."""
    match = re.search(r"^BM_PreviewRedraw\S*\s+([\d.]+) ms", output, re.MULTILINE)
    if not match:
        sys.exit("velmora-bench printed no redraw time:\n" + output)
    return float(match.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bins", nargs="+", metavar="BIN")
    parser.add_argument("--runs", type=int, default=3, help="timed rounds (3)")
    parser.add_argument("--kinds", default=",".join(KINDS), help="of: tif, dng, jpg")
    parser.add_argument("--cores", metavar="LIST", help="run every command under taskset -c LIST")
    parser.add_argument("--keep", metavar="DIR", help="write the files here and keep them")
    args = parser.parse_args()
    kinds = [k for k in args.kinds.split(",") if k]
    if any(k not in KINDS for k in kinds) or args.runs < 1:
        parser.error("--kinds takes tif, dng, jpg; --runs at least 1")
    bins = [os.path.abspath(b) for b in args.bins]
    for b in bins:
        for program in ("velmora-probe", "velmora-drive", "velmora-bench"):
            if not os.access(os.path.join(b, program), os.X_OK):
                parser.error("%s has no %s" % (b, program))
    prefix = ["taskset", "-c", args.cores] if args.cores else []

    began = time.monotonic()
    print("cores: %d%s, load average before: %.2f %.2f %.2f" % (
        (os.cpu_count(), " (runs on %s)" % args.cores if args.cores else "") + os.getloadavg()))
    if args.keep:
        folder = os.path.abspath(args.keep)
        os.makedirs(folder, exist_ok=True)
    else:
        folder = tempfile.mkdtemp(prefix="velmora_frame_road_", dir=memory_folder(kinds))
    print("files in %s" % folder, flush=True)
    try:
        write_frames(folder, kinds)
        drive_env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        drive_env.pop("DISPLAY", None)
        pausing = [b for b in bins if sleeps(b, folder, drive_env)]
        scripts = scripts_of(folder, kinds, pauses=bool(pausing))
        for name, (steps, _, _) in scripts.items():
            with open(os.path.join(folder, name.replace(" ", "_") + ".json"), "w") as out:
                json.dump(steps, out)

        jobs = []  # (name, build, command, environment, what to keep of the output)
        for name, (_, paths, shown) in scripts.items():
            for b in bins:
                if name.startswith("pause") and b not in pausing:
                    continue
                script = os.path.join(folder, name.replace(" ", "_") + ".json")
                keep = (lambda out, name=name, paths=paths, shown=shown: check_dumps(name, out, paths, shown))
                jobs.append((name, b, [os.path.join(b, "velmora-drive"), script], drive_env, keep))
        for kind in kinds:
            for i, b in enumerate(bins):
                decoded = os.path.join(folder, "read_%d_%s.tif" % (i, kind))
                jobs.append(("read " + kind, b, [os.path.join(b, "velmora-probe"), "decode",
                                                 frame_path(folder, kind, 0), "--fast", decoded], None, decoded))
                for count in (1, ROLL):
                    analysed = os.path.join(folder, "analysed_%d_%s_%d" % (i, kind, count))
                    jobs.append(("analyze%d %s" % (count, kind), b,
                                 [os.path.join(b, "velmora-probe"), "analyze", analysed] +
                                 [frame_path(folder, kind, k) for k in range(count)], None, analysed))
                exported = os.path.join(folder, "export_%d_%s.tif" % (i, kind))
                jobs.append(("export " + kind, b, [os.path.join(b, "velmora-probe"), "export",
                                                   frame_path(folder, kind, 0), exported, "--format", "tiff"],
                             None, exported))
        for b in bins:
            jobs.append(("redraw", b, [os.path.join(b, "velmora-bench"), "--benchmark_filter=BM_PreviewRedraw"],
                         None, redraw_ms))

        def run(job):
            """(wall seconds, peak MiB, what `keep` kept, seconds until the last dump, CPU
            seconds)"""
            name, b, command, env, keep = job
            if isinstance(keep, str) and name.startswith("analyze"):
                os.makedirs(keep, exist_ok=True)
            seconds, peak_mib, cpu, lines = measured(prefix + command, env)
            output = "".join(line for _, line in lines)
            if isinstance(keep, str):
                if not os.path.exists(keep):
                    sys.exit("%s wrote no %s:\n%s" % (command[0], keep, output))
                shutil.rmtree(keep) if os.path.isdir(keep) else os.remove(keep)
                return seconds, peak_mib, None, None, cpu
            dumped = [at for at, line in lines if line.startswith("{")]
            return seconds, peak_mib, keep(output), dumped[-1] if dumped else None, cpu

        for job in jobs:
            if job[0].startswith("shown "):
                run(job)  # fills the caches

        results = interleaved_rounds(jobs, args.runs, run)  # (name, build) -> [what run gave]
        print("load average after: %.2f %.2f %.2f" % os.getloadavg())
        summarize(results, kinds, bins, args.runs, pausing, cores_of(args.cores))
    finally:
        if not args.keep:
            shutil.rmtree(folder)
    minutes, seconds = divmod(time.monotonic() - began, 60)
    print("the whole run took %d min %02d s" % (minutes, seconds))


# The analysis's CPU time a frame at most, by kind.
ANALYSIS_CPU = {"dng": 0.35, "jpg": 0.25, "tif": 0.2}


def summarize(results, kinds, bins, runs, pausing, cores):
    def times(name, b):
        return [r[0] for r in results[name, b]]

    def cpu(name, b):
        return statistics.median(r[4] for r in results[name, b])

    def peak(name, b):
        return statistics.median(r[1] for r in results[name, b])

    def dumped(name, b):
        return [r[3] for r in results[name, b]]

    def less(name, b, other, per=1):
        """Round by round: the window's run until its last dump, less the other's, over per."""
        return statistics.median((t - s) / per for t, s in zip(dumped(name, b), dumped(other, b)))

    print("\n== medians of %d round%s [the fastest run]" % (runs, "" if runs == 1 else "s"))
    for (name, b), runs_of in results.items():
        last_dump = [r[3] for r in runs_of if r[3] is not None]
        print("median %-12s %-40s %7.2f s [%.2f]  %6.0f MiB%s" % (
            name, b, statistics.median(r[0] for r in runs_of), min(r[0] for r in runs_of),
            statistics.median(r[1] for r in runs_of),
            "  last dump at %.2f s" % statistics.median(last_dump) if last_dump else ""))

    lines = []  # (target, build, value, limit, detail)
    roll_limit = 3.0 if cores <= 2 else 1.5
    for b in bins:
        for kind in kinds:
            read = statistics.median(times("read " + kind, b))
            step = less("walk " + kind, b, "open5 " + kind, STEPS)
            shown = less("shown " + kind, b, "start")
            twelve = less("roll12 " + kind, b, "start")
            stalls = [d["gui_stall_ms"] for r in results["walk " + kind, b] for d in r[2][1:] if "gui_stall_ms" in d]
            lines += [
                ("1. a step / the read: at most 1.2", b, step / read, 1.2,
                 "%s: step %.2f s, read %.2f s" % (kind, step, read)),
                ("2. a one-frame roll shown / the read: at most 2.0", b, shown / read, 2.0,
                 "%s: shown %.2f s, read %.2f s" % (kind, shown, read)),
                ("5. gui_stall_ms while walking: at most 100", b, max(stalls) if stalls else None, 100,
                 "%s: the largest of every round" % kind if stalls else "%s: not measured by this build" % kind),
                ("6. the walk's peak memory, GB: at most 1.5", b, peak("walk " + kind, b) * 2 ** 20 / GB, 1.5, kind),
                ("7. a roll of twelve / one, opened: at most %g" % roll_limit, b, twelve / shown, roll_limit,
                 "%s: twelve %.2f s, one %.2f s" % (kind, twelve, shown)),
                ("12. the analysis's CPU time a frame, s", b,
                 (cpu("analyze%d %s" % (ROLL, kind), b) - cpu("analyze1 " + kind, b)) / (ROLL - 1),
                 ANALYSIS_CPU[kind], "%s: twelve %.2f s, one %.2f s of CPU; twelve's peak %.0f MiB" % (
                     kind, cpu("analyze%d %s" % (ROLL, kind), b), cpu("analyze1 " + kind, b),
                     peak("analyze%d %s" % (ROLL, kind), b))),
                ("7. a roll of twelve's peak memory, GB: at most 1.5", b, peak("roll12 " + kind, b) * 2 ** 20 / GB,
                 1.5, kind),
            ]
            if kind in HELD_KINDS:
                walked, pressed = less("walk12 " + kind, b, "start"), less("keys12 " + kind, b, "start")
                lines += [
                    ("9. eleven keys at once / the walk of twelve, peak memory: at most 1.25", b,
                     peak("keys12 " + kind, b) / peak("walk12 " + kind, b), 1.25,
                     "%s: %.0f MiB against %.0f MiB" % (kind, peak("keys12 " + kind, b), peak("walk12 " + kind, b))),
                    ("9. eleven keys at once / the walk of twelve, time less the start: at most 0.6", b,
                     pressed / walked, 0.6, "%s: %.2f s against %.2f s" % (kind, pressed, walked)),
                    ("10. five keys at once / their walk, 96-megapixel frames, peak memory: at most 1.25", b,
                     peak("big keys " + kind, b) / peak("big walk " + kind, b), 1.25,
                     "%s: %.0f MiB against %.0f MiB" % (kind, peak("big keys " + kind, b),
                                                        peak("big walk " + kind, b))),
                ]
            if b in pausing:
                step = less("pause " + kind, b, "pauses " + kind, STEPS)
                lines += [
                    ("11. a step after a pause, until idle, s: at most 0.1", b, step, 0.1,
                     "%s: %.3f s, less the run's wait %.3f s" % (kind, step, step - DEBOUNCE_S)),
                ]
        if "jpg" in kinds and "tif" in kinds:
            jpg, tif = peak("big roll jpg", b), peak("big roll tif", b)
            lines.append(("7. the 96-megapixel JPEG roll / the TIFF roll, opened, peak memory: at most 1.1", b,
                          jpg / tif, 1.1, "%.0f MiB against %.0f MiB" % (jpg, tif)))
            jpg, tif = peak("big walk jpg", b), peak("big walk tif", b)
            lines.append(("10. the 96-megapixel JPEG walk / the TIFF walk, peak memory: at most 1.1", b, jpg / tif, 1.1,
                          "%.0f MiB against %.0f MiB" % (jpg, tif)))
            jpg, tif = statistics.median(times("read jpg", b)), statistics.median(times("read tif", b))
            lines.append(("3. the JPEG read / the TIFF read: at most 1.5", b, jpg / tif, 1.5,
                          "%.2f s against %.2f s" % (jpg, tif)))
            jpg, tif = statistics.median(times("export jpg", b)), statistics.median(times("export tif", b))
            lines.append(("4. the JPEG export / the TIFF export, time: at most 1.5", b, jpg / tif, 1.5,
                          "%.2f s against %.2f s" % (jpg, tif)))
            jpg, tif = peak("export jpg", b), peak("export tif", b)
            lines.append(("4. the JPEG export / the TIFF export, peak memory: at most 1.5", b, jpg / tif, 1.5,
                          "%.0f MiB against %.0f MiB" % (jpg, tif)))
    first = bins[0]
    regressions = [("export " + k, "time", lambda n, b: statistics.median(times(n, b))) for k in ("tif", "dng")
                   if k in kinds]
    regressions += [("export " + k, "peak memory", peak) for k in ("tif", "dng") if k in kinds]
    regressions += [("redraw", "time", lambda n, b: statistics.median(r[2] for r in results[n, b]))]
    for name, what, value_of in regressions:
        base = value_of(name, first)
        for b in bins[1:]:
            value = value_of(name, b)
            lines.append(("8. no regression: a later build / the first: at most 1.05", b, value / base, 1.05,
                          "%s %s: %.3g against %.3g" % (name, what, value, base)))

    print("\n== targets (ratios of the medians)")
    for target in sorted({line[0] for line in lines}, key=lambda t: (int(t.split(".")[0]), t)):
        print(target)
        for _, b, value, limit, detail in (line for line in lines if line[0] == target):
            if value is None:
                print("    %-40s %8s  %-6s  %s" % (b, "", "", detail))
            else:
                print("    %-40s %8.3f  %-6s  %s" % (b, value, "meets" if value <= limit else "MISSES", detail))


if __name__ == "__main__":
    main()
