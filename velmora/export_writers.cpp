#include "velmora/export_writers.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <QByteArray>
#include <jpeglib.h>
#include <libdeflate.h>
#include <tiffio.h>

#include "compute/device_image.h"
#include "compute/interface.h"
#include "functionalities/jpeg_io.h"
#include "functionalities/lens_correction.h"
#include "functionalities/notice.h"
#include "functionalities/tiff_writer.h"
#include "gui_components/util.h"
#include "misc/atomic_file.h"
#include "misc/errors.h"

namespace velmora::app {
namespace {

constexpr std::int64_t STRIP_BUDGET_BYTES = 262144;
constexpr int DEFLATE_LEVEL = 8;
constexpr int JPEG_QUALITY = 95;

// What a file carries besides its pixels, obtained before the file is opened.
struct FileTexts {
    QByteArray icc_profile;
    std::string software;
    std::string description;
    std::string datetime;
};

FileTexts file_texts(std::string_view export_color_space, bool linear_profile) {
    return {colour::get_export_icc_profile(export_color_space, linear_profile),
            notice::export_software_tag(), notice::EXPORT_DESCRIPTION, notice::exif_datetime()};
}

// Runs `work` on each band of rows of a height, the bands spread over the cores.
template <typename Work>
void for_each_band(int height, int rows_per_band, const Work& work) {
    const int bands = (height + rows_per_band - 1) / rows_per_band;
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int band = range.start; band < range.end; ++band) {
            const int start = band * rows_per_band;
            work(start, std::min(start + rows_per_band, height));
        }
    });
}

void check_processed(const cv::Mat& image) {
    if (image.dims != 2 || image.depth() != CV_32F || image.channels() != 3 || image.empty())
        throw ValueError("An export needs a float32 image of height x width x 3");
}

// The TIFF samples of rows of linear Display P3: into the space, clamped, x 65535.
void store_tiff_rows(const cv::Mat& linear, std::string_view export_color_space, cv::Mat samples) {
    colour::store_export_samples(colour::convert_linear_display_p3(linear, export_color_space),
                                 samples);
}

// A linear value of 1 or more encodes as exactly 1 (the 32-bit sRGB curve gives
// 0.99999994, which truncation would take down to the second-largest code).
void pin_full_scale(const cv::Mat& linear, cv::Mat& encoded) {
    const int values = linear.cols * linear.channels();
    for (int y = 0; y < linear.rows; ++y) {
        const float* in = linear.ptr<float>(y);
        float* out = encoded.ptr<float>(y);
        for (int i = 0; i < values; ++i)
            if (in[i] >= 1.0f) out[i] = 1.0f;
    }
}

// ---------------------------------------------------------------------------------
// TIFF strips

// The strips of a 16-bit RGB image, compressed on all cores as their rows come in, each
// by itself: the horizontal predictor applied to a copy of its rows (little-endian
// samples), then a zlib stream of Deflate level 8.
class StripCompressor {
public:
    StripCompressor(cv::Mat samples, int rows_per_strip)
        : samples_(std::move(samples)),
          rows_per_strip_(rows_per_strip),
          strips_((samples_.rows + rows_per_strip - 1) / rows_per_strip),
          results_(static_cast<std::size_t>(strips_)),
          done_(static_cast<std::size_t>(strips_), false) {
        const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, strips_);
        for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    }

    ~StripCompressor() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    StripCompressor(const StripCompressor&) = delete;
    StripCompressor& operator=(const StripCompressor&) = delete;

    int strip_count() const { return strips_; }

    // The rows above `end_row` are in: their strips may be compressed.
    void rows_done(int end_row) {
        const int complete = end_row >= samples_.rows ? strips_ : end_row / rows_per_strip_;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            available_ = std::max(available_, complete);
        }
        ready_.notify_all();
    }

    // The compressed strip, handed over once; with `wait` false, none while it is not
    // done yet. A compression failure is thrown here.
    std::optional<std::vector<std::uint8_t>> take(int index, bool wait) {
        std::unique_lock<std::mutex> guard(mutex_);
        if (wait) finished_.wait(guard, [&] { return done_[index] || error_; });
        if (error_) std::rethrow_exception(error_);
        if (!done_[index]) return std::nullopt;
        return std::move(results_[index]);
    }

private:
    void work() {
        using Compressor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;
        Compressor compressor(libdeflate_alloc_compressor(DEFLATE_LEVEL), &libdeflate_free_compressor);
        std::vector<std::uint16_t> predicted;
        for (;;) {
            int index = 0;
            {
                std::unique_lock<std::mutex> guard(mutex_);
                ready_.wait(guard, [&] { return stopping_ || next_ < available_; });
                if (stopping_) return;
                index = next_++;
            }
            try {
                if (!compressor) throw MemoryError("Could not allocate a Deflate compressor");
                std::vector<std::uint8_t> strip = compress(index, *compressor, predicted);
                std::lock_guard<std::mutex> guard(mutex_);
                results_[index] = std::move(strip);
                done_[index] = true;
            } catch (...) {
                std::lock_guard<std::mutex> guard(mutex_);
                if (!error_) error_ = std::current_exception();
            }
            finished_.notify_all();
        }
    }

    std::vector<std::uint8_t> compress(int index, libdeflate_compressor& compressor,
                                       std::vector<std::uint16_t>& predicted) const {
        const int first = index * rows_per_strip_;
        const int last = std::min(first + rows_per_strip_, samples_.rows);
        const std::size_t row_values = static_cast<std::size_t>(samples_.cols) * 3;
        predicted.resize(row_values * static_cast<std::size_t>(last - first));
        std::uint16_t* out = predicted.data();
        for (int y = first; y < last; ++y, out += row_values) {
            const std::uint16_t* in = samples_.ptr<std::uint16_t>(y);
            std::copy(in, in + 3, out);
            for (std::size_t i = 3; i < row_values; ++i)
                out[i] = static_cast<std::uint16_t>(in[i] - in[i - 3]);
        }
        if constexpr (std::endian::native == std::endian::big)
            for (std::uint16_t& value : predicted) value = static_cast<std::uint16_t>(value << 8 | value >> 8);
        const std::size_t bytes = predicted.size() * sizeof(std::uint16_t);
        std::vector<std::uint8_t> compressed(libdeflate_zlib_compress_bound(&compressor, bytes));
        const std::size_t size = libdeflate_zlib_compress(&compressor, predicted.data(), bytes,
                                                          compressed.data(), compressed.size());
        if (size == 0) throw RuntimeError("Deflate compression of a TIFF strip failed");
        compressed.resize(size);
        return compressed;
    }

    const cv::Mat samples_;
    const int rows_per_strip_;
    const int strips_;
    std::mutex mutex_;
    std::condition_variable ready_;     // more strips may be compressed, or stop
    std::condition_variable finished_;  // a strip is done, or one failed
    int available_ = 0;                 // strips whose rows are all in
    int next_ = 0;                      // the next strip to compress
    bool stopping_ = false;
    std::vector<std::vector<std::uint8_t>> results_;
    std::vector<bool> done_;
    std::exception_ptr error_;
    std::vector<std::thread> workers_;
};

int duplicate(const AtomicFile& file) {
    const int fd = ::dup(file.fd());
    if (fd < 0) throw IOError(errno_text(errno, file.target()));
    return fd;
}

// An export TIFF file, its strips written in order as they are compressed. `samples`
// (height x width x 3 unsigned 16-bit) is filled from the top; rows_done tells how far.
class TiffExportFile {
public:
    TiffExportFile(const std::string& path, const cv::Mat& samples, const FileTexts& texts)
        : file_(path),
          out_(duplicate(file_), path, "wl"),  // classic TIFF, little-endian
          compressor_(samples, tiff_rows_per_strip(samples.cols, samples.rows)) {
        TIFF* tif = out_.tif();
        const bool tagged =
            decoding::set_rgb16_tags(tif, static_cast<std::uint32_t>(samples.cols),
                                     static_cast<std::uint32_t>(samples.rows), COMPRESSION_ADOBE_DEFLATE) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                         static_cast<std::uint32_t>(tiff_rows_per_strip(samples.cols, samples.rows))) &&
            TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(texts.icc_profile.size()),
                         texts.icc_profile.constData()) &&
            TIFFSetField(tif, TIFFTAG_SOFTWARE, texts.software.c_str()) &&
            TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, texts.description.c_str()) &&
            TIFFSetField(tif, TIFFTAG_DATETIME, texts.datetime.c_str());
        if (!tagged) out_.fail("cannot set the image's tags");
    }

    // Rows above `end_row` are in: their strips are compressed, and the strips done
    // so far written.
    void rows_done(int end_row) {
        compressor_.rows_done(end_row);
        while (written_ < compressor_.strip_count()) {
            std::optional<std::vector<std::uint8_t>> strip = compressor_.take(written_, false);
            if (!strip) break;
            write_strip(*strip);
        }
    }

    // Every row is in: the remaining strips, the directory, and the file in place.
    void finish() {
        compressor_.rows_done(INT32_MAX);
        while (written_ < compressor_.strip_count()) {
            std::optional<std::vector<std::uint8_t>> strip = compressor_.take(written_, true);
            write_strip(*strip);
        }
        out_.close();
        file_.commit();
    }

private:
    void write_strip(std::vector<std::uint8_t>& data) {
        if (TIFFWriteRawStrip(out_.tif(), static_cast<std::uint32_t>(written_), data.data(),
                              static_cast<tmsize_t>(data.size())) < 0)
            out_.fail("write failed");
        ++written_;
    }

    // Destroyed in reverse: the workers stop, libtiff lets go, the temporary file goes.
    AtomicFile file_;
    decoding::TiffOutput out_;
    StripCompressor compressor_;
    int written_ = 0;
};

void write_tiff(const cv::Mat& samples, const std::string& path, const FileTexts& texts) {
    TiffExportFile file(path, samples, texts);
    file.finish();
}

// ---------------------------------------------------------------------------------
// JPEG

// EXIF: a little-endian TIFF structure of one IFD0 with three ASCII entries.
std::string exif_block(const FileTexts& texts) {
    const std::pair<std::uint16_t, const std::string*> entries[] = {
        {270, &texts.description}, {305, &texts.software}, {306, &texts.datetime}};
    std::string out("Exif\0\0II*\0\x08\0\0\0", 14);
    const auto put16 = [&out](std::uint16_t v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
    };
    const auto put32 = [&put16](std::uint32_t v) {
        put16(static_cast<std::uint16_t>(v & 0xFFFF));
        put16(static_cast<std::uint16_t>(v >> 16));
    };
    constexpr std::uint32_t IFD_BYTES = 2 + 3 * 12 + 4;
    std::uint32_t data_offset = 8 + IFD_BYTES;  // from the TIFF header
    std::string data;
    put16(3);
    for (const auto& [tag, text] : entries) {
        const auto count = static_cast<std::uint32_t>(text->size() + 1);
        put16(tag);
        put16(2);  // ASCII
        put32(count);
        if (count <= 4) {
            std::string inline_value = *text;
            inline_value.resize(4, '\0');
            out += inline_value;
        } else {
            put32(data_offset + static_cast<std::uint32_t>(data.size()));
            data += *text;
            data.push_back('\0');
            if (data.size() % 2) data.push_back('\0');  // values start on word boundaries
        }
    }
    put32(0);  // no further IFD
    out += data;
    if (out.size() > 65533) throw ValueError("The EXIF texts of an export are too long");
    return out;
}

// libjpeg's encoding into `*buffer` (allocated with malloc, possibly replaced by a
// larger one). No object with a destructor lives in this frame: libjpeg's errors jump
// back into it. False with libjpeg's message after a failure.
bool encode_jpeg(const cv::Mat& rgb, const QByteArray& icc_profile, const std::string& exif,
                 unsigned char** buffer, unsigned long* size, char* message) {
    jpeg_compress_struct cinfo;
    decoding::JpegErrorManager error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = decoding::jpeg_error_exit;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::memcpy(message, error.message, JMSG_LENGTH_MAX);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, buffer, size);
    cinfo.image_width = static_cast<JDIMENSION>(rgb.cols);
    cinfo.image_height = static_cast<JDIMENSION>(rgb.rows);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);  // YCbCr, 4:2:0, baseline
    jpeg_set_quality(&cinfo, JPEG_QUALITY, TRUE);
    cinfo.optimize_coding = TRUE;
    cinfo.write_JFIF_header = FALSE;  // the EXIF segment comes right after the start
    jpeg_start_compress(&cinfo, TRUE);
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                      static_cast<unsigned int>(exif.size()));
    jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(icc_profile.constData()),
                           static_cast<unsigned int>(icc_profile.size()));
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.ptr<JSAMPLE>(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

void write_jpeg(const cv::Mat& rgb, const std::string& path, const FileTexts& texts) {
    const std::string exif = exif_block(texts);
    // Room for any image at this quality, so that libjpeg need not grow the buffer
    // (pages that are never written are never used).
    unsigned long capacity = static_cast<unsigned long>(rgb.total()) * 3 + 65536 +
                             static_cast<unsigned long>(texts.icc_profile.size() + exif.size());
    unsigned char* const allocated = static_cast<unsigned char*>(std::malloc(capacity));
    if (!allocated) throw MemoryError("Not enough memory to encode " + path);
    unsigned char* buffer = allocated;
    unsigned long size = capacity;
    char message[JMSG_LENGTH_MAX] = {};
    const bool encoded = encode_jpeg(rgb, texts.icc_profile, exif, &buffer, &size, message);
    const auto release = [&] {
        if (buffer != allocated) std::free(buffer);
        std::free(allocated);
    };
    if (!encoded) {
        release();
        throw ValueError("Could not encode " + path + ": " + message);
    }
    try {
        AtomicFile file(path);
        file.write(std::string_view(reinterpret_cast<const char*>(buffer), size));
        file.commit();
    } catch (...) {
        release();
        throw;
    }
    release();
}

}  // namespace

int tiff_rows_per_strip(int width, int height) {
    const std::int64_t row_bytes = std::int64_t{std::max(width, 1)} * 3 * 2;
    return static_cast<int>(std::clamp<std::int64_t>(STRIP_BUDGET_BYTES / row_bytes, 1, std::max(height, 1)));
}

cv::Mat export_tiff_samples(const cv::Mat& image, std::string_view export_color_space) {
    check_processed(image);
    colour::_validate_export_color_space(export_color_space);
    cv::Mat samples(image.rows, image.cols, CV_16UC3);
    for_each_band(image.rows, decoding::default_band_rows(image.cols), [&](int start, int end) {
        store_tiff_rows(image.rowRange(start, end), export_color_space, samples.rowRange(start, end));
    });
    return samples;
}

cv::Mat export_jpeg_samples(const cv::Mat& image, std::string_view export_color_space) {
    check_processed(image);
    colour::_validate_export_color_space(export_color_space);
    cv::Mat samples(image.rows, image.cols, CV_8UC3);
    if (export_color_space == colour::DEFAULT_EXPORT_COLOR_SPACE) {
        // Display P3 is encoded by the GPU gamma kernel, as the screen path encodes it.
        cv::Mat encoded = compute::apply_gamma_correction(image);
        pin_full_scale(image, encoded);
        colour::store_export_samples(encoded, samples);
        return samples;
    }
    for_each_band(image.rows, decoding::default_band_rows(image.cols), [&](int start, int end) {
        const cv::Mat linear = colour::convert_linear_display_p3(image.rowRange(start, end), export_color_space);
        cv::Mat encoded = colour::encode_export_transfer(linear, export_color_space);
        pin_full_scale(linear, encoded);
        colour::store_export_samples(encoded, samples.rowRange(start, end));
    });
    return samples;
}

cv::Mat _materialize_oriented(const decoding::SampleArray& source_arr, double scale,
                              int rotation, bool flip) {
    const decoding::SampleArray view = decoding::_oriented_view(source_arr, rotation, flip);
    cv::Mat out(view.rows, view.cols, CV_32FC(view.channels));
    cv::parallel_for_(cv::Range(0, view.rows), [&](const cv::Range& rows) {
        decoding::rows_to_float(view, scale, rows.start, rows.size(), out.ptr<float>(rows.start));
    });
    return out;
}

void _write_output(const cv::Mat& image, const std::string& output_path,
                   std::string_view output_format_type, std::string_view export_color_space) {
    if (output_format_type == FORMAT_TIFF) {
        const cv::Mat samples = export_tiff_samples(image, export_color_space);
        write_tiff(samples, output_path, file_texts(export_color_space, true));
    } else {
        const cv::Mat samples = export_jpeg_samples(image, export_color_space);
        write_jpeg(samples, output_path, file_texts(export_color_space, false));
    }
}

void _write_tiff_streaming(decoding::SampleArray source_arr, double scale, int rotation,
                           bool flip, const ProcessingParams& p, const std::string& output_path,
                           std::string_view export_color_space) {
    const FileTexts texts = file_texts(export_color_space, true);  // fails before any work
    cv::Mat corrected;  // the whole oriented image, only with a lens correction
    if (lens_correction_requested(p.lens_correction_params)) {
        corrected = decoding::to_three_channels(_materialize_oriented(source_arr, scale, rotation, flip));
        source_arr = {};
        lens::LensCorrectionResult result =
            lens::apply_lens_correction(corrected, lens::options_from(*p.lens_correction_params));
        if (result.applied) corrected = std::move(result.image);
        source_arr = decoding::sample_array_of(corrected);
        scale = 1.0;
        rotation = 0;
        flip = false;
    }
    const decoding::SampleArray view = decoding::_oriented_view(source_arr, rotation, flip);
    const int height = view.rows, width = view.cols;
    if (height == 0 || width == 0) throw ValueError("An export needs an image with pixels");

    cv::Mat samples(height, width, CV_16UC3);
    TiffExportFile file(output_path, samples, texts);
    // The band's rows go from the source straight into the GPU's upload memory, and
    // its print straight from the read-back memory into the file's samples, each
    // spread over the cores: the same conversions as iter_float_bands and
    // _write_output, without a float copy of the band in between.
    const int rows_per_band = decoding::default_band_rows(width);
    for (int start = 0; start < height; start += rows_per_band) {
        const int rows = std::min(rows_per_band, height - start);
        compute::DeviceImage band(rows, width, 3, [&](std::int64_t first, std::int64_t count, float* out) {
            cv::parallel_for_(cv::Range(0, static_cast<int>(count)), [&](const cv::Range& part) {
                decoding::rows_to_float_rgb(view, scale, start + static_cast<int>(first) + part.start,
                                            part.size(), out + std::int64_t{part.start} * width * 3);
            });
        });
        band.simulate_print(p.print);
        band.read([&](std::int64_t first, std::int64_t count, const float* values) {
            const cv::Mat linear(static_cast<int>(count), width, CV_32FC3, const_cast<float*>(values));
            const int top = start + static_cast<int>(first);
            cv::parallel_for_(cv::Range(0, linear.rows), [&](const cv::Range& part) {
                store_tiff_rows(linear.rowRange(part.start, part.end), export_color_space,
                                samples.rowRange(top + part.start, top + part.end));
            });
        });
        file.rows_done(start + rows);
    }
    file.finish();
}

void export_frame(decoding::SampleArray source_arr, double scale, int rotation, bool flip,
                  const ProcessingParams& p, const ExportTarget& target,
                  std::string_view format_type, std::string_view export_color_space) {
    if (format_type == FORMAT_TIFF && !target.before) {
        _write_tiff_streaming(std::move(source_arr), scale, rotation, flip, p, target.processed,
                              export_color_space);
        return;
    }
    cv::Mat oriented = _materialize_oriented(source_arr, scale, rotation, flip);
    source_arr = {};
    cv::Mat processed = _process_image_for_export(oriented, p);
    if (!target.before) oriented.release();
    _write_output(processed, target.processed, format_type, export_color_space);
    if (!target.before) return;
    processed.release();
    _write_output(_process_image_for_export(oriented, p, false), *target.before, format_type,
                  export_color_space);
}

}  // namespace velmora::app
