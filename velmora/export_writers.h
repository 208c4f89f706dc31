// The export writers and the two export file formats.
//
// TIFF: one classic little-endian image of 16-bit RGB samples holding linear values of
// the export colour space (value x 65535, truncated), Deflate at level 8 with the
// horizontal predictor, 262144 // (width x 6) rows per strip, the space's linear ICC
// profile, and the Software, ImageDescription and DateTime tags.
// JPEG: baseline, quality 95, optimised Huffman tables, 4:2:0, the samples encoded with
// the space's transfer curve (value x 255, truncated), the space's plain ICC profile,
// and EXIF with one IFD0 of ImageDescription, Software and DateTime.
//
// Every integer sample is clamped to 0..1 first (NaN counts as 0), in every space:
// the print may overshoot in Display P3, which is not clipped on the way. Every file is
// written to a temporary file beside its target that replaces the target only once it
// is complete (AtomicFile): a failed export leaves the previous file as it was and no
// partial file behind.
//
// Called synchronously; they keep no state, show nothing and catch nothing: errors of
// the file system are IOError, an unknown colour-space key or a profile that cannot be
// made a ValueError, and the print's errors pass unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <opencv2/core.hpp>

#include "functionalities/tiff_io.h"
#include "velmora/export_targets.h"
#include "velmora/processing_params.h"

namespace velmora::app {

// Rows per strip of an exported TIFF: 262144 // (width x 3 x 2), at least 1, at most
// the height.
int tiff_rows_per_strip(int width, int height);

// The samples of a processed image (linear Display P3, height x width x 3 float32) as
// the files store them: the 16-bit TIFF samples of its linear values in the space, and
// the 8-bit JPEG samples of its transfer-encoded values. A linear value of 1 (or more)
// gives the largest code in both, though the 32-bit sRGB curve makes 0.99999994 of it.
cv::Mat export_tiff_samples(const cv::Mat& image, std::string_view export_color_space);
cv::Mat export_jpeg_samples(const cv::Mat& image, std::string_view export_color_space);

// A new contiguous float32 copy of the source turned clockwise by `rotation` quarter
// turns, then mirrored when `flip`, each value divided by `scale`. The sample count
// stays as stored.
cv::Mat _materialize_oriented(const decoding::SampleArray& source_arr, double scale,
                              int rotation, bool flip);

// Writes a processed image (linear Display P3, height x width x 3 float32) to
// `output_path`: the TIFF file for the format type "TIFF", the JPEG file for any other,
// converted into `export_color_space`. An existing file of that name is replaced.
void _write_output(const cv::Mat& image, const std::string& output_path,
                   std::string_view output_format_type, std::string_view export_color_space);

// Writes the TIFF file of a source (as open_source_native hands it over) in the given
// orientation with the processing parameters `p`, without ever holding the full image
// as floats: the source is printed on the GPU in row bands of at most 8 MiB of floats,
// the next band read from the source while the GPU prints one, and the strips of the
// bands done so far compressed on all cores and written. With a lens correction
// requested in `p`, the oriented source is first copied whole and corrected (the source
// is let go of at once), then banded. Grey sources give three equal channels, samples
// after the third are dropped. The pixels equal those of _process_image_for_export and
// _write_output for the same source, orientation and parameters. An existing file of
// that name is replaced.
void _write_tiff_streaming(decoding::SampleArray source_arr, double scale, int rotation,
                           bool flip, const ProcessingParams& p, const std::string& output_path,
                           std::string_view export_color_space);

// The same for a JPEG file: the bands printed as for the TIFF file are encoded and
// handed to the JPEG encoder row by row, so that neither the float image nor its 8-bit
// samples ever exist whole. The decoded pixels equal those of the whole-image path.
void _write_jpeg_streaming(decoding::SampleArray source_arr, double scale, int rotation,
                           bool flip, const ProcessingParams& p, const std::string& output_path,
                           std::string_view export_color_space);

// Bytes an export_frame of a source holds for each of its pixels beside the source, at
// its peak: the whole-image float copies (the lens-corrected source; the oriented and the
// processed image of an export with a before file) and the samples of a file written
// whole (the TIFF's 16-bit ones always). The bands of a banded export are bounded by the
// band budget, whatever the image's size, and not counted.
std::uint64_t export_bytes_per_pixel(const ProcessingParams& p, bool with_before, std::string_view format_type);

// The files of one frame's export, as the single and the batch export write them: a
// TIFF or JPEG without a before file through its banded writer; with a before file, the
// oriented image processed whole and written, then the oriented (lens-corrected) image
// without the print written to the before file in the same format and space.
// The source is let go of as soon as the oriented copy exists. The caller has already
// refused targets that are sources (refuse_source_targets) and agreed to replace
// existing files.
void export_frame(decoding::SampleArray source_arr, double scale, int rotation, bool flip,
                  const ProcessingParams& p, const ExportTarget& target,
                  std::string_view format_type, std::string_view export_color_space);

}  // namespace velmora::app
