// velmora-probe print IN.tif OUT.tif [--paper KEY] [--contrast N] [--cyan N] [--magenta N]
//                                    [--yellow N] [--brightness N] [--chroma N]
// Prints a 16-bit RGB TIFF negative as the program does: density, film parameters
// measured inside the default border, the print with the given control positions, the
// display encoding; writes an uncompressed 16-bit RGB TIFF. The negative is read with
// the program's TIFF reader (memory-mapped where it can be) straight into the GPU's
// upload memory, each road of kernels runs on the device, and the positive is written
// band by band as it comes back.
#include <cstdio>
#include <filesystem>
#include <string>

#include <tiffio.h>

#include "compute/device_image.h"
#include "functionalities/film.h"
#include "functionalities/tiff_io.h"
#include "misc/errors.h"
#include "tools/probe/print_options.h"
#include "tools/probe/probe.h"

namespace velmora::probe {
namespace {

// A 16-bit RGB TIFF written row by row; the file is removed unless close() is reached.
class Rgb16TiffWriter {
public:
    Rgb16TiffWriter(std::string path, int width, int height) : path_(std::move(path)) {
        tif_ = TIFFOpen(path_.c_str(), "w");
        if (!tif_) throw IOError("Could not write " + path_);
        TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif_, 0));
    }
    Rgb16TiffWriter(const Rgb16TiffWriter&) = delete;
    Rgb16TiffWriter& operator=(const Rgb16TiffWriter&) = delete;
    ~Rgb16TiffWriter() {
        if (!tif_) return;
        TIFFClose(tif_);
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

    // Rows of CV_16UC3 samples in R, G, B order, starting at row `first`.
    void write_rows(const cv::Mat& rows, int first) {
        for (int r = 0; r < rows.rows; ++r)
            if (TIFFWriteScanline(tif_, const_cast<std::uint16_t*>(rows.ptr<std::uint16_t>(r)),
                                  static_cast<std::uint32_t>(first + r), 0) < 0)
                throw IOError("Could not write " + path_);
    }

    void close() {
        const bool flushed = TIFFFlush(tif_) == 1;
        TIFFClose(tif_);
        tif_ = nullptr;
        if (!flushed) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
            throw IOError("Could not write " + path_);
        }
    }

private:
    std::string path_;
    TIFF* tif_ = nullptr;
};

int print(const Args& args) {
    const PrintOptions options = parse_print_options(args, 2);
    compute::PrintParams print = print_params_of(options);

    const std::string& in_path = options.files[0];
    const auto not_a_tiff = [&in_path](const std::string&) -> decoding::DecodedSamples {
        throw ValueError(in_path + " is not a 16-bit RGB TIFF");
    };
    const auto [negative, scale] = decoding::open_source_native(in_path, not_a_tiff);
    if (negative.type != decoding::SampleType::U16 || negative.channels != 3)
        throw ValueError(in_path + " is not a 16-bit RGB TIFF");
    const int height = negative.rows, width = negative.cols;
    // Each band's rows are converted on all cores.
    const compute::RowWriter from_file = [&negative, scale, width](std::int64_t first,
                                                                   std::int64_t rows, float* out) {
        cv::parallel_for_(cv::Range(0, static_cast<int>(rows)), [&](const cv::Range& part) {
            decoding::rows_to_float(negative, scale, static_cast<int>(first) + part.start,
                                    part.size(), out + part.start * std::int64_t{width} * 3);
        });
    };

    // One upload of the negative. Film parameters: its density measured as the film
    // analysis does, reduced on the device before it comes back (an image that needs no
    // reduction has its density read back whole).
    compute::DeviceImage image(height, width, 3, from_file);
    cv::Mat analysis;
    if (const std::optional<cv::Size> reduced = film::analysis_size(height, width)) {
        analysis = image.density_downsampled(reduced->height, reduced->width).read();
    } else {
        compute::DeviceImage density(height, width, 3, from_file);
        density.calculate_density();
        analysis = density.read();
    }
    const film::FilmParameters film = film::estimate_film_parameters_of_analysis(analysis);
    print.d_min = compute::to_triple(film.d_min);
    print.d_max = compute::to_triple(film.d_max);

    image.simulate_print(print);
    image.apply_gamma_correction();
    Rgb16TiffWriter out(options.files[1], width, height);
    cv::Mat samples;
    image.read([&](std::int64_t first, std::int64_t rows, const float* values) {
        const cv::Mat band(static_cast<int>(rows), width, CV_32FC3, const_cast<float*>(values));
        samples.create(band.size(), CV_16UC3);
        cv::parallel_for_(cv::Range(0, band.rows), [&](const cv::Range& part) {
            cv::Mat part_samples = samples.rowRange(part.start, part.end);
            // Rounds, and saturates outside 0..1.
            band.rowRange(part.start, part.end).convertTo(part_samples, CV_16UC3, 65535.0);
        });
        out.write_rows(samples, static_cast<int>(first));
    });
    out.close();
    std::printf("d_min: %.6f %.6f %.6f\nd_max: %.6f %.6f %.6f\n", film.d_min[0], film.d_min[1],
                film.d_min[2], film.d_max[0], film.d_max[1], film.d_max[2]);
    return 0;
}

const ProbeCommand command("print", std::string("IN.tif OUT.tif ") + PRINT_OPTIONS_USAGE, print);

}  // namespace
}  // namespace velmora::probe
