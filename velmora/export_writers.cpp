#include "velmora/export_writers.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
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
#include <functional>
#include <future>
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
#include "functionalities/jpeg_errors.h"
#include "functionalities/lens_correction.h"
#include "functionalities/notice.h"
#include "functionalities/tiff_writer.h"
#include "gui_components/util.h"
#include "misc/atomic_file.h"
#include "misc/errors.h"
#include "misc/memory.h"

namespace velmora::app {
namespace {

constexpr std::int64_t STRIP_BUDGET_BYTES = 262144;
constexpr int DEFLATE_LEVEL = 8;
constexpr int COMPRESSION_NICE = 19;  // the lowest priority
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

// The JPEG samples of rows transfer-encoded from `linear` (on the GPU or here): clamped,
// x 255, a linear value of 1 or more as exactly 255 (the 32-bit sRGB curve gives
// 0.99999994, which truncation would take down to the second-largest code).
void store_encoded_rows(const cv::Mat& linear, cv::Mat encoded, cv::Mat samples) {
    const int values = linear.cols * linear.channels();
    for (int y = 0; y < linear.rows; ++y) {
        const float* in = linear.ptr<float>(y);
        float* out = encoded.ptr<float>(y);
        for (int i = 0; i < values; ++i)
            if (in[i] >= 1.0f) out[i] = 1.0f;
    }
    colour::store_export_samples(encoded, samples);
}

// The JPEG samples of rows of linear Display P3 in a space other than Display P3: into
// the space, transfer-encoded, clamped, x 255.
void store_jpeg_rows(const cv::Mat& linear, std::string_view export_color_space, cv::Mat samples) {
    const cv::Mat in_space = colour::convert_linear_display_p3(linear, export_color_space);
    store_encoded_rows(in_space, colour::encode_export_transfer(in_space, export_color_space), samples);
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
        // One a core the process may run on (its affinity and quota, not the machine's
        // count): more would only take turns.
        const int threads = std::clamp(cv::getNumberOfCPUs(), 1, strips_);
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
        // Compression takes the cores the print leaves idle: a strip can wait, the band
        // being printed (and the window's own work) should not. At the same priority
        // these threads would cut into every step of the print that runs on all cores,
        // and each step waits for its slowest part. Raising a thread's nice value needs
        // no privilege; a failure leaves it as it was.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), COMPRESSION_NICE);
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

// Close-on-exec, as every descriptor of the program: no program started meanwhile (the
// raw decoder) may hold the file that becomes the user's export.
int duplicate(const AtomicFile& file) {
    const int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw IOError(errno_text(errno, file.target()));
    return fd;
}

// An export TIFF file, its strips written in order as they are compressed. `samples`
// (height x width x 3 unsigned 16-bit) is filled from the top; rows_done tells how far.
// With `release_rows`, the pages of `samples` whose strips are written go back to the
// system a few MiB at a time, so that the image is never whole in memory: its rows must
// not be read again.
class TiffExportFile {
public:
    TiffExportFile(const std::string& path, const cv::Mat& samples, const FileTexts& texts,
                   bool release_rows = false)
        : file_(path),
          out_(duplicate(file_), path, "wl"),  // classic TIFF, little-endian
          compressor_(samples, tiff_rows_per_strip(samples.cols, samples.rows)),
          samples_(samples),
          rows_per_strip_(tiff_rows_per_strip(samples.cols, samples.rows)),
          release_rows_(release_rows),
          released_until_(page_above(samples.data)) {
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
        file_.wrote(data.size());
        if (release_rows_) release_written_rows();
    }

    static std::uintptr_t page_size() { return static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)); }
    static std::uintptr_t page_above(const void* address) {
        return (reinterpret_cast<std::uintptr_t>(address) + page_size() - 1) / page_size() * page_size();
    }

    // Drops the whole pages of the rows of the strips written so far, once they make up
    // RELEASE_BYTES or the last strip is written: a page the next strip shares stays.
    void release_written_rows() {
        const int rows = std::min(written_ * rows_per_strip_, samples_.rows);
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(samples_.ptr(0)) +
                                   static_cast<std::uintptr_t>(rows) * samples_.step[0];
        const std::uintptr_t to = end / page_size() * page_size();
        if (to <= released_until_) return;
        if (to - released_until_ < RELEASE_BYTES && written_ < compressor_.strip_count()) return;
        ::madvise(reinterpret_cast<void*>(released_until_), to - released_until_, MADV_DONTNEED);
        released_until_ = to;
    }

    static constexpr std::uintptr_t RELEASE_BYTES = 8 << 20;

    // Destroyed in reverse: the workers stop, libtiff lets go, the temporary file goes.
    AtomicFile file_;
    decoding::TiffOutput out_;
    StripCompressor compressor_;
    const cv::Mat samples_;
    const int rows_per_strip_;
    const bool release_rows_;
    std::uintptr_t released_until_;  // the pages below are given back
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

// libjpeg's output written to the file through a buffer of its own. A failed write is
// kept (and the rest of the output dropped) to be raised once libjpeg has returned: no
// exception may cross libjpeg's frames.
struct JpegFileDestination {
    jpeg_destination_mgr manager;  // first: libjpeg hands back a pointer to it
    AtomicFile* file = nullptr;
    std::exception_ptr error;  // the first failed write's
    JOCTET buffer[65536];

    void write(const JOCTET* data, std::size_t size) {
        if (error) return;
        try {
            file->write(std::string_view(reinterpret_cast<const char*>(data), size));
        } catch (...) {
            error = std::current_exception();
        }
    }

    // The failed write's error, once libjpeg has returned.
    void raise_error() const {
        if (error) std::rethrow_exception(error);
    }

    static JpegFileDestination& of(j_compress_ptr cinfo) {
        return *reinterpret_cast<JpegFileDestination*>(cinfo->dest);
    }
    static void init(j_compress_ptr cinfo) {
        JpegFileDestination& self = of(cinfo);
        self.manager.next_output_byte = self.buffer;
        self.manager.free_in_buffer = sizeof self.buffer;
    }
    static boolean empty(j_compress_ptr cinfo) {
        JpegFileDestination& self = of(cinfo);
        self.write(self.buffer, sizeof self.buffer);  // the whole buffer, whatever free_in_buffer says
        init(cinfo);
        return TRUE;
    }
    static void term(j_compress_ptr cinfo) {
        JpegFileDestination& self = of(cinfo);
        self.write(self.buffer, sizeof self.buffer - self.manager.free_in_buffer);
    }
};

// An export JPEG file, encoded as its rows come in (8-bit RGB, top to bottom) and written
// to the file as libjpeg hands out its output. The optimised Huffman tables make libjpeg
// keep the image's DCT coefficients until the end (3 bytes a pixel at 4:2:0), never its
// pixels. Every libjpeg call is made from a method that arms the error jump itself and
// holds no object with a destructor: libjpeg's errors jump back into it.
class JpegExportFile {
public:
    JpegExportFile(const std::string& path, int width, int height, const FileTexts& texts)
        : file_(path) {
        const std::string exif = exif_block(texts);
        cinfo_.err = jpeg_std_error(&error_.manager);
        error_.manager.error_exit = decoding::jpeg_error_exit;
        destination_ = std::make_unique<JpegFileDestination>();
        destination_->file = &file_;
        destination_->manager.init_destination = JpegFileDestination::init;
        destination_->manager.empty_output_buffer = JpegFileDestination::empty;
        destination_->manager.term_destination = JpegFileDestination::term;
        start(width, height, exif, texts.icc_profile);
    }

    // Nothing to let go of for an encoder never made: cinfo_ starts zeroed, and
    // jpeg_destroy_compress does nothing without the memory manager jpeg_create_compress
    // makes (and nothing when called again).
    ~JpegExportFile() { jpeg_destroy_compress(&cinfo_); }

    JpegExportFile(const JpegExportFile&) = delete;
    JpegExportFile& operator=(const JpegExportFile&) = delete;

    // The next rows of the image (8-bit RGB, as many columns as the image).
    void write_rows(const cv::Mat& rgb) {
        if (setjmp(error_.jump)) fail();
        for (int y = 0; y < rgb.rows; ++y) {
            JSAMPROW row = const_cast<JSAMPROW>(rgb.ptr<JSAMPLE>(y));
            jpeg_write_scanlines(&cinfo_, &row, 1);
        }
    }

    // Every row is in: the rest of the file, and the file in place.
    void finish() {
        if (setjmp(error_.jump)) fail();
        jpeg_finish_compress(&cinfo_);
        destination_->raise_error();
        file_.commit();
    }

private:
    void start(int width, int height, const std::string& exif, const QByteArray& icc_profile) {
        if (setjmp(error_.jump)) fail();
        jpeg_create_compress(&cinfo_);
        cinfo_.dest = &destination_->manager;
        cinfo_.image_width = static_cast<JDIMENSION>(width);
        cinfo_.image_height = static_cast<JDIMENSION>(height);
        cinfo_.input_components = 3;
        cinfo_.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo_);  // YCbCr, 4:2:0, baseline
        jpeg_set_quality(&cinfo_, JPEG_QUALITY, TRUE);
        cinfo_.optimize_coding = TRUE;
        cinfo_.write_JFIF_header = FALSE;  // the EXIF segment comes right after the start
        jpeg_start_compress(&cinfo_, TRUE);
        jpeg_write_marker(&cinfo_, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                          static_cast<unsigned int>(exif.size()));
        jpeg_write_icc_profile(&cinfo_, reinterpret_cast<const JOCTET*>(icc_profile.constData()),
                               static_cast<unsigned int>(icc_profile.size()));
    }

    // After libjpeg's error jump: the encoder is dropped and the error raised, a write
    // error of the file before libjpeg's own.
    [[noreturn]] void fail() {
        jpeg_destroy_compress(&cinfo_);
        destination_->raise_error();
        throw ValueError("Could not encode " + file_.target().string() + ": " + error_.message);
    }

    AtomicFile file_;  // removed unless finish() commits it
    jpeg_compress_struct cinfo_{};  // zeroed: destroying it is safe before it is made
    decoding::JpegErrorManager error_{};
    std::unique_ptr<JpegFileDestination> destination_;
};

void write_jpeg(const cv::Mat& rgb, const std::string& path, const FileTexts& texts) {
    JpegExportFile file(path, rgb.cols, rgb.rows, texts);
    file.write_rows(rgb);
    file.finish();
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
        store_encoded_rows(image, compute::apply_gamma_correction(image), samples);
        return samples;
    }
    for_each_band(image.rows, decoding::default_band_rows(image.cols), [&](int start, int end) {
        store_jpeg_rows(image.rowRange(start, end), export_color_space, samples.rowRange(start, end));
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

namespace {

// The source of a banded export in display orientation. With a lens correction
// requested, the oriented source is copied whole and corrected (the caller's source let
// go of first), and `scale` becomes 1. No pixels is an error.
decoding::SampleArray oriented_export_source(decoding::SampleArray source_arr, double& scale, int rotation,
                                             bool flip, const ProcessingParams& p) {
    if (lens_correction_requested(p.lens_correction_params)) {
        cv::Mat corrected = decoding::to_three_channels(_materialize_oriented(source_arr, scale, rotation, flip));
        source_arr = {};
        lens::LensCorrectionResult result =
            lens::apply_lens_correction(corrected, lens::options_from(*p.lens_correction_params));
        if (result.applied) corrected = std::move(result.image);
        source_arr = decoding::sample_array_of(corrected);
        scale = 1.0;
        rotation = 0;
        flip = false;
    }
    decoding::SampleArray view = decoding::_oriented_view(source_arr, rotation, flip);
    if (view.rows == 0 || view.cols == 0) throw ValueError("An export needs an image with pixels");
    return view;
}

// Rows of the oriented source as the print takes them, float32 RGB scaled to 0..1,
// converted on all cores straight into `out` (the upload memory of the band).
void write_source_rows(const decoding::SampleArray& view, double scale, int first, int rows, float* out) {
    const std::size_t row_values = static_cast<std::size_t>(view.cols) * 3;
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& part) {
        decoding::rows_to_float_rgb(view, scale, first + part.start, part.size(),
                                    out + static_cast<std::size_t>(part.start) * row_values);
    });
}

// What an export does with each printed band, in two stages. `read` runs on the
// printing thread with the band still on the device and takes what the file needs into
// host memory (the next band waits for it); `store` then makes the file's part of the
// band on another thread while the GPU prints the next one. Bands are stored one at a
// time, top to bottom. Both get the band's first row and row count, and `slot`, 0 or 1:
// the host buffers of two bands in a row differ, so that one can be stored while the
// next is read.
struct BandStages {
    std::function<void(int start, int rows, int slot, compute::DeviceImage& band)> read;
    std::function<void(int start, int rows, int slot)> store;
};

// Prints the oriented source on the GPU in bands of at most BAND_BUDGET_BYTES of floats
// (iter_float_bands' bands), top to bottom, and hands each printed band to the stages.
// A band's source rows are converted on all cores straight into the memory it is
// uploaded from; the previous band is stored meanwhile. The GPU buffers are made once
// for all bands of the same height.
void print_in_bands(const decoding::SampleArray& view, double scale, const compute::PrintParams& print,
                    const BandStages& stages) {
    const int height = view.rows;
    const int rows_per_band = decoding::default_band_rows(view.cols);
    std::optional<compute::DeviceImage> band;
    std::future<void> storing;  // the previous band's store
    for (int start = 0, index = 0; start < height; start += rows_per_band, ++index) {
        const int rows = std::min(rows_per_band, height - start);
        const auto write_rows = [&](std::int64_t first, std::int64_t count, float* out) {
            write_source_rows(view, scale, start + static_cast<int>(first), static_cast<int>(count), out);
        };
        if (band && band->height() == rows)
            band->rewrite(write_rows);
        else
            band.emplace(rows, view.cols, 3, write_rows);
        band->simulate_print(print);
        const int slot = index % 2;
        stages.read(start, rows, slot, *band);
        if (storing.valid()) storing.get();
        storing = std::async(std::launch::async, stages.store, start, rows, slot);
    }
    if (storing.valid()) storing.get();
}

// Reads a band back from the device into a host buffer of its own.
void read_band(const compute::DeviceImage& band, cv::Mat& out) {
    out.create(static_cast<int>(band.height()), static_cast<int>(band.width()), CV_32FC3);
    band.read([&](std::int64_t first, std::int64_t count, const float* values) {
        std::memcpy(out.ptr<float>(static_cast<int>(first)), values, static_cast<std::size_t>(count) * out.step[0]);
    });
}

// Runs `work` over parts of `rows` rows spread over the cores, with each part's first
// row and its end.
template <typename Work>
void for_row_parts(int rows, const Work& work) {
    cv::parallel_for_(cv::Range(0, rows), [&](const cv::Range& part) { work(part.start, part.end); });
}

}  // namespace

void _write_tiff_streaming(decoding::SampleArray source_arr, double scale, int rotation,
                           bool flip, const ProcessingParams& p, const std::string& output_path,
                           std::string_view export_color_space) {
    const FileTexts texts = file_texts(export_color_space, true);  // fails before any work
    const decoding::SampleArray view = oriented_export_source(std::move(source_arr), scale, rotation, flip, p);
    cv::Mat samples(view.rows, view.cols, CV_16UC3);
    memory::advise_huge_pages(samples.data, samples.total() * samples.elemSize());
    TiffExportFile file(output_path, samples, texts, true);  // `samples` is only the file's
    print_in_bands(view, scale, p.print,
                   {[&](int start, int, int, compute::DeviceImage& band) {
                        // The conversion of _write_output, band by band, on all cores
                        // straight from the read-back memory into the file's samples.
                        band.read([&](std::int64_t first, std::int64_t count, const float* values) {
                            const cv::Mat linear(static_cast<int>(count), view.cols, CV_32FC3,
                                                 const_cast<float*>(values));
                            const int top_row = start + static_cast<int>(first);
                            for_row_parts(linear.rows, [&](int top, int end) {
                                store_tiff_rows(linear.rowRange(top, end), export_color_space,
                                                samples.rowRange(top_row + top, top_row + end));
                            });
                        });
                    },
                    [&](int start, int rows, int) { file.rows_done(start + rows); }});
    file.finish();
}

void _write_jpeg_streaming(decoding::SampleArray source_arr, double scale, int rotation,
                           bool flip, const ProcessingParams& p, const std::string& output_path,
                           std::string_view export_color_space) {
    const FileTexts texts = file_texts(export_color_space, false);  // fails before any work
    const decoding::SampleArray view = oriented_export_source(std::move(source_arr), scale, rotation, flip, p);
    JpegExportFile file(output_path, view.cols, view.rows, texts);
    const bool display_p3 = export_color_space == colour::DEFAULT_EXPORT_COLOR_SPACE;
    cv::Mat linear[2], encoded[2], samples[2];
    print_in_bands(view, scale, p.print,
                   {[&](int, int, int slot, compute::DeviceImage& band) {
                        read_band(band, linear[slot]);
                        if (!display_p3) return;
                        // Display P3 is encoded on the GPU by the gamma kernel, as the
                        // whole-image path encodes it.
                        band.apply_gamma_correction();
                        read_band(band, encoded[slot]);
                    },
                    [&](int, int rows, int slot) {
                        samples[slot].create(rows, view.cols, CV_8UC3);
                        for_row_parts(rows, [&](int top, int end) {
                            if (display_p3)
                                store_encoded_rows(linear[slot].rowRange(top, end),
                                                   encoded[slot].rowRange(top, end),
                                                   samples[slot].rowRange(top, end));
                            else
                                store_jpeg_rows(linear[slot].rowRange(top, end), export_color_space,
                                                samples[slot].rowRange(top, end));
                        });
                        file.write_rows(samples[slot]);
                    }});
    file.finish();
}

std::uint64_t export_bytes_per_pixel(const ProcessingParams& p, bool with_before, std::string_view format_type) {
    constexpr std::uint64_t FLOAT_IMAGE = 3 * sizeof(float);
    const bool tiff = format_type == FORMAT_TIFF;
    const std::uint64_t lens = lens_correction_requested(p.lens_correction_params) ? FLOAT_IMAGE : 0;
    if (!with_before) {
        // The oriented copy and its correction; then the TIFF's samples.
        return 2 * lens + (tiff ? 3 * sizeof(std::uint16_t) : 0);
    }
    // The oriented image, its correction and its print, then the file's samples.
    return FLOAT_IMAGE + lens + FLOAT_IMAGE + (tiff ? 3 * sizeof(std::uint16_t) : 3);
}

void export_frame(decoding::SampleArray source_arr, double scale, int rotation, bool flip,
                  const ProcessingParams& p, const ExportTarget& target,
                  std::string_view format_type, std::string_view export_color_space) {
    if (!target.before) {
        if (format_type == FORMAT_TIFF)
            _write_tiff_streaming(std::move(source_arr), scale, rotation, flip, p, target.processed,
                                  export_color_space);
        else
            _write_jpeg_streaming(std::move(source_arr), scale, rotation, flip, p, target.processed,
                                  export_color_space);
        return;
    }
    cv::Mat oriented = _materialize_oriented(source_arr, scale, rotation, flip);
    source_arr = {};
    cv::Mat processed = _process_image_for_export(oriented, p);
    _write_output(processed, target.processed, format_type, export_color_space);
    processed.release();
    _write_output(_process_image_for_export(oriented, p, false), *target.before, format_type,
                  export_color_space);
}

}  // namespace velmora::app
