// The JPEG reader of the decoder program: a JPEG file, held in memory, decoded by libjpeg
// to 8-bit RGB and turned as its EXIF orientation says, exactly as OpenCV's image
// decoder reads it (the program's reader before the decoder program took it over), so
// that every file gives the picture it gave. Runs only in the confined decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "functionalities/decoder_transport.h"

namespace velmora::decoding {

// A file the JPEG decoder cannot read, or whose data does not decode: the caller
// answers with its own text.
struct JpegUnreadable {};

// The pixels of the JPEG file whose `size` bytes lie at `bytes` (the file at `path`,
// whose name the messages give), written into the memory `sink` hands out: rows x cols
// x 3 bytes, R, G, B. A file that does not begin with the JPEG signature, or whose
// header claims more pixels than its data can hold (MAX_EXPANSION), is refused before
// decoding with a ValueError "Could not read JPEG file NAME: ..."; a header libjpeg
// cannot read, an image of more than 2^30 pixels, or data that does not decode, is
// JpegUnreadable.
//
// With `least_pixels`, a picture for a preview: the image decoded at 1/8, 1/4 or 1/2 of
// its size, the smallest of them that still has at least that many pixels (the whole
// size when none has), by libjpeg's scaled decoding, which never makes the whole image.
decoder_transport::JpegRecord read_jpeg_file(const std::uint8_t* bytes, std::size_t size, const std::string& path,
                                             const decoder_transport::SampleSink& sink,
                                             std::uint64_t least_pixels = 0);

// The EXIF orientation (1 to 8) that OpenCV's image decoder applies for the EXIF data at
// `data` (an APP1 segment's bytes from its TIFF header on), or 0 for none: the first
// Orientation entry of the first directory that its reader reaches before an entry it
// cannot read.
int exif_orientation(const std::uint8_t* data, std::size_t size);

}  // namespace velmora::decoding
