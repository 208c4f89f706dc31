"""Synthetic colour negatives as uncompressed TIFF files (and 8-bit PPM files, which
cjpeg takes), for the benchmarks and the before/after comparison of the probes.
Standard library only.

The scene is lit from dark at the left to bright at the right and darker towards the
bottom (in LEVELS steps), photographed on a film with an orange base and a different
contrast per layer, with a little grain; a scanner stores the light it measured,
sRGB-encoded.
"""

import math
import random
import struct

LEVELS = 64  # distinct row brightnesses from top to bottom
BASE = (0.25, 0.55, 0.80)  # film-base density per channel
GAMMA = (0.55, 0.60, 0.65)  # density per decade of exposure per channel
EXPOSURE_RANGE = 2.0  # decades of exposure from the left edge to the right


def srgb_encode(linear):
    if linear <= 0.0031308:
        return 12.92 * linear
    return 1.055 * linear ** (1 / 2.4) - 0.055


def negative_value(x, level, width, channel, grain):
    """The stored value in 0..1 of column x of a row of the given brightness level."""
    stops_down = 1.5 * level / (LEVELS - 1)
    log_exposure = EXPOSURE_RANGE * x / max(width - 1, 1) - stops_down * math.log10(2)
    density = BASE[channel] + GAMMA[channel] * max(log_exposure, 0.0) + grain.gauss(0.0, 0.004)
    return srgb_encode(10.0 ** -density)


# Sample kinds: (bits per sample, TIFF sample format, struct code, value of 1.0).
KINDS = {
    "u8": (8, 1, "B", 255),
    "u16": (16, 1, "H", 65535),
    "f32": (32, 3, "f", None),
}


def negative_rows(width, kind, channels):
    """The packed row of each brightness level."""
    _, _, code, full = KINDS[kind]
    grain = random.Random(12)
    rows = []
    for level in range(LEVELS):
        samples = []
        for x in range(width):
            values = [negative_value(x, level, width, c, grain) for c in range(3)]
            if channels == 1:
                values = values[1:2]  # a grey scan keeps the green record
            for v in values:
                samples.append(v if full is None else min(full, max(0, round(v * full))))
        rows.append(struct.pack("<%d%s" % (len(samples), code), *samples))
    return rows


def level_of(y, height, variant=0):
    """The brightness level of row y; each variant of the scene puts the levels in
    another order, so that frames of one roll differ."""
    return (y * LEVELS // height + 7 * variant) % LEVELS


def write_negative(path, width, height, kind="u16", channels=3, rows_per_strip=16, variant=0):
    """An uncompressed, strip-organised little-endian TIFF of the scene."""
    rows = negative_rows(width, kind, channels)
    write_rows(path, width, height, lambda y: rows[level_of(y, height, variant)], kind, channels, rows_per_strip)


def write_rows(path, width, height, row_at, kind="u16", channels=3, rows_per_strip=16):
    """An uncompressed, strip-organised little-endian TIFF whose row y is row_at(y), packed
    little-endian samples of the given kind."""
    bits, sample_format, _, _ = KINDS[kind]
    row_bytes = width * channels * bits // 8
    strips = (height + rows_per_strip - 1) // rows_per_strip
    bits_offset = 8
    strip_offsets_offset = bits_offset + 2 * channels
    strip_counts_offset = strip_offsets_offset + 4 * strips
    ifd_offset = strip_counts_offset + 4 * strips
    entries = [
        (256, 4, 1, width),  # ImageWidth
        (257, 4, 1, height),  # ImageLength
        (258, 3, channels, bits if channels == 1 else bits_offset),  # BitsPerSample
        (259, 3, 1, 1),  # no compression
        (262, 3, 1, 2 if channels == 3 else 1),  # RGB or black-is-zero
        (273, 4, strips, strip_offsets_offset),  # StripOffsets
        (277, 3, 1, channels),  # SamplesPerPixel
        (278, 4, 1, rows_per_strip),
        (279, 4, strips, strip_counts_offset),  # StripByteCounts
        (284, 3, 1, 1),  # chunky
        (339, 3, 1, sample_format),
    ]
    data_offset = ifd_offset + 2 + 12 * len(entries) + 4
    offsets = [data_offset + s * rows_per_strip * row_bytes for s in range(strips)]
    counts = [min(rows_per_strip, height - s * rows_per_strip) * row_bytes for s in range(strips)]
    with open(path, "wb") as out:
        out.write(b"II" + struct.pack("<HI", 42, ifd_offset))
        out.write(struct.pack("<%dH" % channels, *([bits] * channels)))
        out.write(struct.pack("<%dI" % strips, *offsets))
        out.write(struct.pack("<%dI" % strips, *counts))
        out.write(struct.pack("<H", len(entries)))
        for tag, kind_code, count, value in entries:
            if kind_code == 3 and count == 1:
                packed = struct.pack("<HH", value, 0)
            else:
                packed = struct.pack("<I", value)
            out.write(struct.pack("<HHI", tag, kind_code, count) + packed)
        out.write(struct.pack("<I", 0))
        for y in range(height):
            out.write(row_at(y))


def write_negative_ppm(path, width, height, variant=0):
    """The same scene as an 8-bit RGB binary PPM."""
    rows = negative_rows(width, "u8", 3)
    with open(path, "wb") as out:
        out.write(b"P6\n%d %d\n255\n" % (width, height))
        for y in range(height):
            out.write(rows[level_of(y, height, variant)])
