// The TIFF reader of the decoder program: libtiff parses the file, held in memory, and
// the first image comes back as the program asked for it (decoder_transport.h): left
// where the file stores it, when it is stored as it is read, or decoded. Runs only in
// the confined decoder; the program gets what it finds as outside input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "functionalities/decoder_transport.h"

namespace velmora::decoding {

// The first image of the TIFF file whose `size` bytes lie at `bytes` (the file at `path`,
// whose name the messages give). Left in the file when the request allows it and the
// samples are uncompressed, contiguous, interleaved and in this machine's byte order;
// else, where the request allows it, decoded into the memory `sink` hands out, with the
// request's decimation. Where both ways are allowed and leaving fails with a ValueError
// or a MemoryError, the decode follows; where only one is, its error passes.
//
// Both take only RGB and grey images of unsigned or floating-point samples (and YCbCr
// that libtiff's JPEG decoder turns into RGB): CMYK, L*a*b*, palette, white-is-zero and
// the like, and signed samples, are a ValueError naming the file and what it holds,
// never misread. A file claiming more than MAX_SAMPLES_PER_PIXEL samples a pixel is
// refused; of the others the first MAX_KEPT_SAMPLES are kept. A decode is refused
// before anything is allocated for an image whose size needs more data than the file
// holds (ValueError), or which, with the request's later bytes, needs more memory than
// the request's free bytes (MemoryError naming the file and its size). A file that is
// no TIFF, or whose data is damaged, is a ValueError "Could not read TIFF file NAME: "
// and libtiff's reason.
decoder_transport::TiffRecord read_tiff_file(const std::uint8_t* bytes, std::size_t size, const std::string& path,
                                             const decoder_transport::TiffRequest& request,
                                             const decoder_transport::SampleSink& sink);

}  // namespace velmora::decoding
