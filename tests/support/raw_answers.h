// Answers of the raw decoder program as a decode gives them, for the tests of the
// program's side of the answer and the seeds of its fuzz target.
#pragma once

#include "functionalities/decoder_transport.h"

namespace velmora::testing {

// An RGGB mosaic of height rows of width 16-bit sites, levels 0 and 4000, uncropped.
decoder_transport::Answer mosaic_answer(int width, int height);

// LibRaw's development of rows x cols pixels of `channels` samples, of an image twice
// that size.
decoder_transport::Answer developed_answer(int rows, int cols, int channels);

}  // namespace velmora::testing
