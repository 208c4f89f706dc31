#!/usr/bin/env python3
"""Whether two builds of velmora-probe give the same outputs: `print`, `export` (TIFF and
JPEG), `decode` and `analyze` on a set of test negatives that this script writes (16-bit
RGB scans from 8 x 8 to 24 megapixels, a grey, an 8-bit and a floating-point scan, and a
file no reader takes), and `decode` (full and fast) and `analyze` on the files the tests
decode, which `velmora-fixtures` beside AFTER_PROBE writes: raw files (each on the
plug-in's path and on LibRaw's), TIFF and JPEG files of every kind the readers take
or refuse (sample kinds and layouts, compressions, byte orders, pages, EXIF
orientations; damaged, cut and mislabelled files), and JPEG, TIFF and DNG files tagged
with a camera and lens (XMP, IPTC, ICC profiles, damaged maker notes and IFDs). Some fail to decode, or end the
decoder: that is compared too.

    tools/benchmarks/compare_probe_outputs.py [--keep DIR] [--show] BEFORE_PROBE AFTER_PROBE

The raw fixtures (`.dng`, `.fff`) are exported too, as 16-bit TIFF files. Printed
positives and exports are compared by their pixels: both are read back with
AFTER_PROBE's `decode`, which writes the same float file for the same samples whatever
the file's compression (an export's time of writing differs from run to run). Decoded
images, thumbnails, everything the probes print to standard output, and the message a
failed `decode` ends with on standard error are compared byte for byte, but for where
the plug-in's messages say they were raised (its routine and line); the plug-in's own
lines are compared wherever they went (standard output before, the decoder's log lines
on standard error since the decoder program keeps them from the program's output). What
else goes to standard error is not: log records carry their time, and the libraries'
warnings went straight to it before the decoder program logged them. --show prints both sides of
each difference. Exit status 1 when anything differs.
"""

import argparse
import difflib
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile

from tiff_negatives import write_negative

NEGATIVES = [
    # name, width, height, sample kind, channels
    ("tiny_8x8.tif", 8, 8, "u16", 3),
    ("ramp_120x80.tif", 120, 80, "u16", 3),
    ("ramp_1500x1000.tif", 1500, 1000, "u16", 3),  # above the analysis size
    ("negative_6000x4000.tif", 6000, 4000, "u16", 3),  # larger than a binding
    ("grey16_90x60.tif", 90, 60, "u16", 1),
    ("rgb8_100x70.tif", 100, 70, "u8", 3),
    ("float_50x40.tif", 50, 40, "f32", 3),
]
EXPORT_FORMATS = [("tiff", ".tif"), ("jpeg", ".jpg")]
# Raw fixtures exported too: the plug-in's and LibRaw's roads.
RAW_EXPORTED = ("dng", "fff")
PRINT_SETTINGS = [
    [],
    ["--paper", "u3", "--contrast", "40", "--cyan", "20", "--magenta", "-10", "--yellow", "5",
     "--brightness", "15", "--chroma", "30"],
    ["--paper", "none", "--contrast", "-60", "--chroma", "-100"],
]


# The raw-decoder plug-in's messages begin with the routine that raised them and its line
# ("...engine::decode_file(...), line 270: File too small"): where the code lies, which
# moves between builds, not what it does; a routine of an unnamed namespace included.
CODE_LOCATION = re.compile(r"(?:[\w:<>]+ )?velmora::quarnel::[\w:{}]+\([^()\n]*\)(?: const)?, line \d+: ")


# A log record on standard error: "2024-05-01 12:00:00,123 INFO    logger [thread] ...".
LOG_RECORD = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} ")


def without_code_location(text):
    return CODE_LOCATION.sub("<routine>, line <n>: ", text)


# What the decoder program's libraries print, which the program logs ("... WARNING
# functionalities.decoder_client [thread] velmora-decoder MODE FILE: LINE"); builds before
# the decoder program printed the plug-in's lines ("RawSpeed:...") on standard output.
DECODER_LINE = re.compile(r" velmora-decoder \S+ .*?: (RawSpeed:.*)$")


def printed(done):
    """Standard output without the plug-in's lines, then those lines (each once), wherever
    they went."""
    output, plugin = [], []
    for line in done.stdout.splitlines(keepends=True):
        (plugin if line.startswith("RawSpeed:") else output).append(line.rstrip("\n"))
    for line in done.stderr.splitlines():
        found = DECODER_LINE.search(line) if LOG_RECORD.match(line) else None
        if found:
            plugin.append(found.group(1))
    # Each once: a build that keeps a file's decode for its next read (an export's
    # analysis and full read) decodes it, and hears the plug-in, once.
    plugin = list(dict.fromkeys(plugin))
    return without_code_location("".join(l if l.endswith("\n") else l + "\n" for l in output) +
                                 "".join("[plug-in] %s\n" % line for line in plugin))


def run(probe, *args):
    done = subprocess.run([probe, *args], capture_output=True, text=True)
    return done.returncode, printed(done)


def run_decode(probe, *args):
    """Exit status, output and, when the decode failed, the message it ended with."""
    done = subprocess.run([probe, "decode", *args], capture_output=True, text=True)
    message = ""
    if done.returncode != 0:
        lines = [line for line in done.stderr.splitlines() if not LOG_RECORD.match(line)]
        message = lines[-1] if lines else ""
    return done.returncode, printed(done), without_code_location(message)


def show(before, after):
    """Both sides of a difference: texts of several lines as a diff, other values as they are."""
    pairs = zip(before, after) if isinstance(before, tuple) and isinstance(after, tuple) else [(before, after)]
    for a, b in pairs:
        if a == b:
            continue
        if isinstance(a, str) and isinstance(b, str) and "\n" in a + b:
            for line in difflib.unified_diff(a.splitlines(), b.splitlines(), "before", "after", lineterm=""):
                print("  " + line)
        else:
            print("  before: %r\n  after:  %r" % (a, b))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--keep", metavar="DIR", help="write the negatives and outputs here")
    parser.add_argument("--show", action="store_true", help="print both sides of each difference")
    args = parser.parse_args()
    folder = args.keep or tempfile.mkdtemp(prefix="velmora_compare_")
    os.makedirs(folder, exist_ok=True)
    inputs = []
    for name, width, height, kind, channels in NEGATIVES:
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            write_negative(path, width, height, kind, channels)
        inputs.append(path)
    unreadable = os.path.join(folder, "notes.png")
    with open(unreadable, "wb") as out:
        out.write(b"not an image")
    inputs.append(unreadable)
    fixtures_folder = os.path.join(folder, "fixtures")
    subprocess.run([os.path.join(os.path.dirname(os.path.abspath(args.after)), "velmora-fixtures"),
                    fixtures_folder], check=True)
    fixtures = [os.path.join(fixtures_folder, name) for name in sorted(os.listdir(fixtures_folder))]

    differences = []
    checks = 0

    def same(what, a, b):
        nonlocal checks
        checks += 1
        if a != b:
            differences.append((what, a, b))

    def outputs(tag):
        return os.path.join(folder, tag)

    for tag in ("before", "after"):
        shutil.rmtree(outputs(tag), ignore_errors=True)
        os.makedirs(outputs(tag))

    def same_positives(what, command, output_name, settings):
        """Runs a command that writes a positive with both probes and compares them."""
        results = {}
        for tag, probe in (("before", args.before), ("after", args.after)):
            positive = os.path.join(outputs(tag), output_name)
            done = run(probe, command, path, positive, *settings)
            # The file named in the output is the same one in another folder.
            results[tag] = (done[0], done[1].replace(outputs(tag), "OUT"), positive)
        same("%s: exit status and output" % what, results["before"][:2], results["after"][:2])
        if results["before"][0] == 0 and results["after"][0] == 0:
            pixels = {}
            for tag in ("before", "after"):
                pixels[tag] = results[tag][2] + ".pixels.tif"
                run(args.after, "decode", results[tag][2], pixels[tag])
            same("%s: pixels" % what, True, filecmp.cmp(pixels["before"], pixels["after"], shallow=False))

    for path in inputs + fixtures:
        name = os.path.basename(path)
        for s, settings in enumerate(PRINT_SETTINGS if path in inputs else []):
            same_positives("print %s %s" % (name, settings), "print", "%s.print%d.tif" % (name, s),
                           settings)
            for format_name, extension in EXPORT_FORMATS:
                same_positives("export %s %s %s" % (format_name, name, settings), "export",
                               "%s.export%d%s" % (name, s, extension),
                               ["--format", format_name] + settings)
        # A raw file's export reads it whole on its own road: once, as a 16-bit TIFF.
        if path in fixtures and os.path.basename(path).split(".")[-1] in RAW_EXPORTED:
            same_positives("export tiff %s" % name, "export", "%s.export.tif" % name, ["--format", "tiff"])
        for fast in ([], ["--fast"]):
            results = {}
            for tag, probe in (("before", args.before), ("after", args.after)):
                decoded = os.path.join(outputs(tag), "%s.decode%s.tif" % (name, "".join(fast)))
                results[tag] = run_decode(probe, path, *fast, decoded) + (decoded,)
            same("decode %s %s: exit status, output and message" % (name, fast),
                 results["before"][:3], results["after"][:3])
            if results["before"][0] == 0 and results["after"][0] == 0:
                same("decode %s %s: image" % (name, fast), True,
                     filecmp.cmp(results["before"][3], results["after"][3], shallow=False))

    analysed = {}
    for tag, probe in (("before", args.before), ("after", args.after)):
        analysed[tag] = run(probe, "analyze", os.path.join(outputs(tag), "thumbnails"), *inputs, *fixtures)
    same("analyze: exit status and output", analysed["before"], analysed["after"])
    thumbnails = {tag: sorted(os.listdir(os.path.join(outputs(tag), "thumbnails"))) for tag in ("before", "after")}
    same("analyze: thumbnails written", thumbnails["before"], thumbnails["after"])
    for png in thumbnails["before"]:
        other = os.path.join(outputs("after"), "thumbnails", png)
        same("analyze: thumbnail %s" % png, True, os.path.exists(other) and filecmp.cmp(
            os.path.join(outputs("before"), "thumbnails", png), other, shallow=False))

    print("%d comparisons over %d input files" % (checks, len(inputs) + len(fixtures)))
    for what, before, after in differences:
        print("DIFFERS: " + what)
        if args.show:
            show(before, after)
    print("all identical" if not differences else "%d differ" % len(differences))
    if not args.keep:
        shutil.rmtree(folder)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
