// The EXIF reader of the decoder program: the tags a file's camera and lens are read
// from, found by exiv2 in the file held in memory (any file exiv2 knows: camera raw
// files, TIFF and JPEG). Runs only in the confined decoder; the program takes what it
// finds as outside input (decoder_transport::check_exif) and makes the lens data of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "functionalities/decoder_transport.h"

namespace velmora::decoding {

// Sets exiv2 up before anything is parsed (and before the decoder confines itself): its
// XMP parser, and reading of ISO base media files (Canon CR3), which exiv2 0.27 does
// only when asked to.
void prepare_exif_reading();

// The camera and lens tags of the file whose `size` bytes lie at `bytes`: "Exif.Image.Make",
// "Exif.Image.Model", "Exif.Photo.LensMake", "Exif.Photo.LensModel", and the first values
// of "Exif.Photo.FocalLength", "Exif.Photo.FNumber" and "Exif.Photo.SubjectDistance".
// Texts as decoder_transport::ExifRecord promises them (control characters become
// blanks, a longer text is cut). Throws what exiv2 throws for a file it cannot read.
decoder_transport::ExifRecord read_exif_file(const std::uint8_t* bytes, std::size_t size);

}  // namespace velmora::decoding
