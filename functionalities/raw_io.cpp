#include "functionalities/raw_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <libraw/libraw.h>
#include <opencv2/core.hpp>

#include "misc/file_names.h"
#include "misc/errors.h"
#include "quarnel/_quarnel/libraw_guard.h"
#include "quarnel/quarnel.h"

namespace velmora::decoding {
namespace {

std::vector<std::string> without(const std::vector<std::string>& list,
                                 const std::vector<std::string>& drop) {
    std::vector<std::string> out;
    for (const auto& ext : list)
        if (std::find(drop.begin(), drop.end(), ext) == drop.end()) out.push_back(ext);
    return out;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool is_member(const std::vector<std::string>& list, const std::string& ext) {
    return std::find(list.begin(), list.end(), ext) != list.end();
}

// Shared state of the plug-in path.
struct RawState {
    std::once_flag bound;
    std::mutex meta_lock;
    std::string cameras_xml;  // fixed when the plug-in is bound
    std::shared_ptr<const quarnel::CameraMetaData> meta;
    bool exit_hook = false;
};

RawState& state() {
    static RawState s;
    return s;
}

// LibRaw processors are large; one per call, released on every path.
struct LibRawDeleter {
    void operator()(LibRaw* p) const { delete p; }
};
struct MemImageDeleter {
    void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};

[[noreturn]] void libraw_failure(const std::string& path, int code) {
    if (code == LIBRAW_UNSUFFICIENT_MEMORY) throw MemoryError("Could not decode " + file_names::file_name(path) + ": " + libraw_strerror(code));
    throw ValueError("Could not decode " + file_names::file_name(path) + ": " + libraw_strerror(code));
}

// Reads the file's TIFF directories with pread: LibRaw opens the file itself.
bool libraw_pattern_fault(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;  // LibRaw reports what is wrong with the file
    const auto read = [fd](std::uint64_t offset, std::size_t length, std::uint8_t* out) {
        std::size_t done = 0;
        while (done < length) {
            const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    const bool fault = quarnel::has_libraw_pattern_fault(read);
    ::close(fd);
    return fault;
}

}  // namespace

const std::vector<std::string> _RAWSPEED_EXTENSIONS{
    ".3fr", ".arw", ".srf", ".sr2", ".cr2", ".crw", ".dcr", ".dcs", ".kdc", ".dng", ".erf", ".iiq",
    ".mef", ".mos", ".mrw", ".nef", ".nrw", ".orf", ".pef", ".raf", ".rw2", ".raw", ".srw", ".sti"};
const std::vector<std::string> LIBRAW_EXTENSIONS{
    ".cr3", ".x3f", ".fff", ".rwl", ".cap", ".eip", ".bay", ".cs1", ".dc2",
    ".kc2", ".k25", ".mdc", ".ori", ".ptx", ".pxn", ".qtk", ".rdc", ".rwz"};
const std::vector<std::string> LIBRAW_ONLY_EXTENSIONS = without(LIBRAW_EXTENSIONS, _RAWSPEED_EXTENSIONS);
const std::vector<std::string> RAW_EXTENSIONS = joined(_RAWSPEED_EXTENSIONS, LIBRAW_ONLY_EXTENSIONS);

void init_raw_reading() {
    RawState& s = state();
    std::call_once(s.bound, [&s] {
        quarnel::Front& front = quarnel::front();  // LoadError when the plug-in is missing
        std::lock_guard<std::mutex> hold(s.meta_lock);
        if (s.cameras_xml.empty()) s.cameras_xml = front.CAMERAS_XML().string();
    });
}

Decoded read_raw(const std::string& path, bool fast) {
    init_raw_reading();
    if (is_member(_RAWSPEED_EXTENSIONS, file_names::lower_extension(path))) return _read_raw_rawspeed(path, fast);
    return _read_raw_libraw(path, fast);
}

Decoded _read_raw_rawspeed(const std::string& path, bool fast) {
    init_raw_reading();
    const std::shared_ptr<const quarnel::CameraMetaData> meta = _get_meta();
    const std::shared_ptr<const quarnel::RawImage> raw = quarnel::front().plugin().decode(path, meta);
    return _convert_raw(*raw, path, fast);
}

Decoded _read_raw_libraw(const std::string& path, bool fast) {
    // A missing or unreadable file is the file system's error, not LibRaw's.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const std::string text = std::string(std::strerror(errno)) + ": '" + path + "'";
        if (errno == ENOENT || errno == ENOTDIR) throw FileNotFoundError(text);
        throw IOError(text);
    }

    if (libraw_pattern_fault(path))
        throw ValueError("Could not decode " + file_names::file_name(path) +
                         ": unsupported colour-filter pattern of 36 values");

    cv::Mat image16;
    SourceSize size;
    {
        std::unique_ptr<LibRaw, LibRawDeleter> processor(new LibRaw(LIBRAW_OPTIONS_NONE));
        auto& params = processor->imgdata.params;
        params.output_color = 0;    // the camera's own colour space
        params.use_camera_wb = 1;
        params.no_auto_bright = 1;
        params.gamm[0] = 1.0;       // linear
        params.gamm[1] = 1.0;
        params.output_bps = 16;
        params.user_flip = 0;       // the file's orientation is not applied
        params.half_size = fast ? 1 : 0;

        int code = processor->open_file(path.c_str());
        if (code == LIBRAW_FILE_UNSUPPORTED) {
            processor.reset();
            return read_tiff(path, fast);  // max_pixels left at its default
        }
        if (code != LIBRAW_SUCCESS) libraw_failure(path, code);
        if ((code = processor->unpack()) != LIBRAW_SUCCESS) libraw_failure(path, code);
        // The full image's size: half-size processing shrinks the record itself.
        size = SourceSize{processor->imgdata.sizes.height, processor->imgdata.sizes.width};
        if ((code = processor->dcraw_process()) != LIBRAW_SUCCESS) libraw_failure(path, code);
        std::unique_ptr<libraw_processed_image_t, MemImageDeleter> mem(
            processor->dcraw_make_mem_image(&code));
        if (!mem) libraw_failure(path, code);
        if (mem->type != LIBRAW_IMAGE_BITMAP || mem->bits != 16 || mem->colors < 1)
            throw ValueError("Could not decode " + file_names::file_name(path) + ": unexpected output format");
        const cv::Mat view(mem->height, mem->width, CV_16UC(mem->colors), mem->data);
        image16 = view.clone();
    }

    // A one- or four-colour output still becomes three channels.
    image16 = to_three_channels(image16);
    cv::Mat linear(image16.size(), CV_32FC3);
    const std::uint16_t* in = image16.ptr<std::uint16_t>();
    float* out = linear.ptr<float>();
    for (std::size_t i = 0, n = image16.total() * 3; i < n; ++i)
        out[i] = std::clamp(static_cast<float>(in[i]) / 65535.0f, 0.0f, 1.0f);
    return Decoded{_linear_to_srgb(linear), size};
}

cv::Mat _linear_to_srgb(const cv::Mat& linear) {
    CV_Assert(linear.depth() == CV_32F);
    cv::Mat src = linear.isContinuous() ? linear : linear.clone();
    cv::Mat out(src.size(), src.type());
    const float* in = src.ptr<float>();
    float* dst = out.ptr<float>();
    const std::size_t count = src.total() * static_cast<std::size_t>(src.channels());
    const float threshold = 0.0031308f;
    const float slope = 12.92f;
    const float scale = 1.055f;
    const float offset = 0.055f;
    const float exponent = static_cast<float>(1.0 / 2.4);
    for (std::size_t i = 0; i < count; ++i) {
        const float x = in[i];
        dst[i] = x <= threshold ? slope * x
                                : scale * std::pow(std::max(x, threshold), exponent) - offset;
    }
    return out;
}

std::shared_ptr<const quarnel::CameraMetaData> _get_meta() {
    init_raw_reading();
    RawState& s = state();
    std::lock_guard<std::mutex> hold(s.meta_lock);
    if (!s.meta) {
        s.meta = quarnel::front().plugin().camera_metadata(s.cameras_xml);
        if (!s.exit_hook) {
            std::atexit(_clear_meta);
            s.exit_hook = true;
        }
    }
    return s.meta;
}

void _clear_meta() {
    RawState& s = state();
    std::lock_guard<std::mutex> hold(s.meta_lock);
    s.meta.reset();
}

std::shared_ptr<const quarnel::CameraMetaData> _peek_meta_for_tests() {
    RawState& s = state();
    std::lock_guard<std::mutex> hold(s.meta_lock);
    return s.meta;
}

void _set_cameras_xml_for_tests(const std::string& path) {
    init_raw_reading();
    RawState& s = state();
    std::lock_guard<std::mutex> hold(s.meta_lock);
    s.cameras_xml = path;
    s.meta.reset();
}

}  // namespace velmora::decoding
