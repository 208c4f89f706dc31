#!/usr/bin/env python3
"""Which system calls the confined decoder is refused, or killed for, on the files the
tests decode: writes them with `velmora-fixtures`, runs each file through each mode of
`velmora-decoder` that the program would use for it under `strace -f`, and prints, for
each mode, how many files ran and every system call made after the decoder confined
itself that returned an error (the filter's refusals among them) or ended it with
SIGSYS, with the number of files and of calls; then how the other runs ended.

    tools/decoder_sweep.py [--bin BUILD/bin] [--keep DIR] [--jobs N] [--show FILE]

Modes per file, by its extension as the program picks them: TIFF files go to the TIFF
reader (mapped or decoded, and decoded only), JPEG files to the JPEG reader (whole and
reduced), raw files to the plug-in's decode or, for the extensions only LibRaw reads, to
LibRaw's development (fast and full); and every file to the EXIF reader, which reads a
roll's first frame whatever its kind. --show prints the confined part of one file's traces. Needs strace
(Debian's `strace`). Exit status 1 when a run was killed with SIGSYS.
"""

import argparse
import collections
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def extensions(name):
    """A list of extensions that functionalities/file_kinds.cpp defines."""
    with open(os.path.join(REPO, "functionalities", "file_kinds.cpp")) as f:
        source = f.read()
    found = re.search(r"\b" + name + r"\{([^}]*)\}", source)
    if not found:
        sys.exit("decoder_sweep: no %s in functionalities/file_kinds.cpp" % name)
    return set(re.findall(r'"(\.\w+)"', found.group(1)))


# The extensions only LibRaw reads, as the program routes them.
LIBRAW_ONLY = extensions("LIBRAW_EXTENSIONS") - extensions("_RAWSPEED_EXTENSIONS")
SECONDS = "60"
FREE = str(16 << 30)
# decoder_transport::tiff_arguments of the program's two kinds of TIFF request.
TIFF_REQUESTS = [["either", "whole", "0", "0", FREE, "0"], ["decode", "whole", "0", "0", FREE, "0"]]
# The program's two JPEG reads: whole, and reduced for a scanned sheet's preview
# (at least ANALYSIS_PREVIEW_MAX_PIXELS); reduced to 1/8 for every file here.
JPEG_REQUESTS = [["full"], ["1"]]

# "PID name(args) = -1 ENAME (text)", or its resumed second half.
CALL = re.compile(r"^(\d+)\s+(?:<\.\.\. (\w+) resumed>|(\w+)\().*\)\s+=\s+(-?\d+|\?|0x[0-9a-f]+)(?:\s+(E\w+))?")
STARTED = re.compile(r"^(\d+)\s+(\w+)\(.*<unfinished \.\.\.>$")
KILLED = re.compile(r"^\d+\s+\+\+\+ killed by (SIG\w+)")
EXITED = re.compile(r"^\d+\s+\+\+\+ exited with (\d+) \+\+\+")


def runs_of(name, cameras_xml):
    """(mode, extra arguments) of each decoder run the program makes for the file, which
    it picks by the file's extension."""
    extension = os.path.splitext(name)[1].lower()
    if extension in (".tif", ".tiff"):
        runs = [("tiff", request) for request in TIFF_REQUESTS]
    elif extension in (".jpg", ".jpeg"):
        runs = [("jpeg", request) for request in JPEG_REQUESTS]
    elif extension in LIBRAW_ONLY:
        runs = [("libraw", ["fast"]), ("libraw", ["full"])]
    else:
        runs = [("plugin", [cameras_xml])]
    return runs + [("exif", [])]


def confined_part(trace):
    """The trace's lines after the decoder loaded its filter."""
    lines = trace.splitlines()
    for i, line in enumerate(lines):
        # libseccomp's probes pass no filter; the load passes one ({len=...}).
        if "seccomp(SECCOMP_SET_MODE_FILTER" in line and "{len=" in line and line.endswith("= 0"):
            return lines[i + 1:]
    return None


def analyse(trace):
    """(error returns as (call, error) pairs, the call SIGSYS ended, how the run ended)."""
    lines = confined_part(trace)
    if lines is None:
        return [], None, "never confined"
    errors, ending = [], "no ending seen"
    # The call the filter ends a process on is shown as made, with a meaningless result:
    # the last call made before the end.
    last_call = fatal = None
    for line in lines:
        started = STARTED.match(line)
        call = CALL.match(line)
        if started or call:
            last_call = started.group(2) if started else call.group(2) or call.group(3)
            if call and call.group(5):
                errors.append((last_call, call.group(5)))
            continue
        killed = KILLED.match(line)
        if killed and ending == "no ending seen":
            ending = "killed by " + killed.group(1)
            if killed.group(1) == "SIGSYS":
                fatal = last_call
            continue
        exited = EXITED.match(line)
        if exited and ending == "no ending seen":
            ending = "exit status " + exited.group(1)
    return errors, fatal, ending


def run_one(decoder, path, mode, extra, scratch):
    """Runs the decoder on one file under strace; its trace."""
    handle, trace_file = tempfile.mkstemp(dir=scratch, suffix=".st")
    os.close(handle)
    handle, samples = tempfile.mkstemp(dir="/dev/shm", prefix="velmora-sweep-")
    os.close(handle)
    # The decoder checks that its parent is the process id it is given: under strace,
    # the shell that becomes the decoder is strace's child and names strace with $PPID.
    command = " ".join(shlex_quote(a) for a in [decoder, mode, path, *extra]) + \
        " \"$PPID\" " + SECONDS + " 3>/dev/null 4<>" + shlex_quote(samples)
    try:
        subprocess.run(["strace", "-f", "-q", "-o", trace_file, "sh", "-c", "exec " + command],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=600)
        with open(trace_file, errors="replace") as f:
            return f.read()
    finally:
        os.remove(trace_file)
        os.remove(samples)


def shlex_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", default=os.path.join(REPO, "build", "bin"),
                        help="the build's bin folder (velmora-decoder, velmora-fixtures)")
    parser.add_argument("--keep", help="write the fixtures here and keep them")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--show", metavar="FILE", help="print the confined part of this fixture's traces")
    args = parser.parse_args()
    if not shutil.which("strace"):
        sys.exit("decoder_sweep: strace is missing (apt-get install strace)")
    decoder = os.path.join(args.bin, "velmora-decoder")
    cameras_xml = os.path.join(args.bin, "quarnel", "data", "cameras.xml")

    scratch = tempfile.mkdtemp(prefix="velmora-sweep-")
    try:
        fixtures = args.keep or os.path.join(scratch, "fixtures")
        subprocess.run([os.path.join(args.bin, "velmora-fixtures"), fixtures], check=True)
        names = sorted(n for n in os.listdir(fixtures) if not args.show or n == args.show)
        jobs = [(name, mode, extra) for name in names for mode, extra in runs_of(name, cameras_xml)]
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            traces = list(pool.map(lambda job: run_one(decoder, os.path.join(fixtures, job[0]), job[1],
                                                       job[2], scratch), jobs))
    finally:
        shutil.rmtree(scratch)

    if args.show:
        for (name, mode, extra), trace in zip(jobs, traces):
            print("== %s %s %s" % (mode, " ".join(extra), name))
            print("\n".join(confined_part(trace) or ["(never confined)"]))
        return 0

    files = collections.defaultdict(set)
    refused = collections.defaultdict(lambda: collections.defaultdict(set))
    refused_calls = collections.Counter()
    fatal = collections.defaultdict(lambda: collections.defaultdict(set))
    endings = collections.defaultdict(lambda: collections.defaultdict(set))
    for (name, mode, extra), trace in zip(jobs, traces):
        files[mode].add(name)
        errors, killed_by, ending = analyse(trace)
        for error in errors:
            refused[mode][error].add(name)
            refused_calls[(mode, error)] += 1
        if killed_by:
            fatal[mode][killed_by].add(name)
        endings[mode][ending].add(name)

    killed = False
    for mode in ("plugin", "libraw", "tiff", "jpeg", "exif"):
        runs = sum(1 for job in jobs if job[1] == mode)
        print("%s: %d files, %d runs" % (mode, len(files[mode]), runs))
        for (call, error), names_of in sorted(refused[mode].items()):
            print("  error    %-16s %-8s %4d files %6d calls" % (call, error, len(names_of),
                                                                   refused_calls[(mode, (call, error))]))
        for call, names_of in sorted(fatal[mode].items()):
            killed = True
            print("  FATAL    %-16s SIGSYS   %4d files: %s" % (call, len(names_of), " ".join(sorted(names_of)[:6])))
        for ending, names_of in sorted(endings[mode].items()):
            shown = "" if ending == "exit status 0" else ": " + " ".join(sorted(names_of)[:6])
            print("  ended    %-25s %4d files%s" % (ending, len(names_of), shown))
    return 1 if killed else 0


if __name__ == "__main__":
    sys.exit(main())
