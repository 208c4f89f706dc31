// Answers of the decoder program as a read gives them, for the tests of the program's
// side of the answer and the seeds of its fuzz target.
#pragma once

#include "functionalities/decoder_transport.h"

namespace velmora::testing {

// An RGGB mosaic of height rows of width 16-bit sites, levels 0 and 4000, uncropped.
decoder_transport::Answer mosaic_answer(int width, int height);

// LibRaw's development of rows x cols pixels of `channels` samples, of an image twice
// that size.
decoder_transport::Answer developed_answer(int rows, int cols, int channels);

// A TIFF's rows x cols pixels of three 16-bit samples, decoded whole.
decoder_transport::Answer tiff_answer(int rows, int cols);

// A JPEG's rows x cols pixels.
decoder_transport::Answer jpeg_answer(int rows, int cols);

// A file's lens tags: a camera make and a focal length of 50/1.
decoder_transport::Answer exif_answer();

}  // namespace velmora::testing
