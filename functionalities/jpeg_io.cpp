/*
 * Reads a JPEG file into RGB pixels in stages, each able to refuse it before the next does more
 * work: the signature, the whole file into memory, libjpeg's parse of the header, the claimed size
 * against the byte count, and last OpenCV's full decode. The bytes are loaded once and serve both
 * libraries. A libjpeg error in the header jumps back into read_header, which answers false, and
 * read_jpeg_rgb8 makes that a ValueError.
 */
#include "functionalities/jpeg_io.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "functionalities/image_codecs.h"
#include "functionalities/tiff_io.h"
#include "misc/errors.h"
#include "misc/file_names.h"

namespace velmora::decoding {
namespace {

struct JpegHeader {
    std::uint64_t width = 0, height = 0, components = 0;
};

// The frame header as libjpeg reads it. No object with a destructor lives in this
// frame: libjpeg's errors jump back into it.
bool read_header(const std::vector<unsigned char>& bytes, JpegHeader& header) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
    cinfo.err = jpeg_std_error(&error.manager);
    // Set after jpeg_std_error, which fills in the defaults: libjpeg's own error_exit would end
    // the process.
    error.manager.error_exit = jpeg_error_exit;
    // Armed before the first libjpeg call, as the calls below report errors by jumping here.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    header = {cinfo.image_width, cinfo.image_height, static_cast<std::uint64_t>(cinfo.num_components)};
    jpeg_destroy_decompress(&cinfo);
    return true;
}

constexpr unsigned char SIGNATURE[] = {0xff, 0xd8, 0xff};

enum class Content { UNREADABLE, NOT_JPEG, READ };

// The whole file, once its first bytes are the JPEG signature: nothing else is read in.
Content read_jpeg_bytes(const std::string& path, std::vector<unsigned char>& bytes) {
    std::error_code ec;
    // Keeps folders out as well as missing files; with ec, a failed query answers false instead of
    // throwing.
    if (!std::filesystem::is_regular_file(path, ec)) return Content::UNREADABLE;
    std::ifstream in(path, std::ios::binary);
    if (!in) return Content::UNREADABLE;
    unsigned char start[sizeof SIGNATURE] = {};
    in.read(reinterpret_cast<char*>(start), sizeof start);
    if (in.bad()) return Content::UNREADABLE;
    // A file shorter than the signature, even an empty one, counts as NOT_JPEG.
    if (in.gcount() != sizeof start || std::memcmp(start, SIGNATURE, sizeof start) != 0) return Content::NOT_JPEG;
    // The stream already stands past these bytes, so they are put back in front of the rest.
    bytes.assign(start, start + sizeof start);
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return in.bad() ? Content::UNREADABLE : Content::READ;
}

}  // namespace

void jpeg_error_exit(j_common_ptr cinfo) {
    // The cast holds because manager is the first member of JpegErrorManager.
    auto* error = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, error->message);
    std::longjmp(error->jump, 1);
}

cv::Mat read_jpeg_rgb8(const std::string& path, const std::string& unreadable) {
    std::vector<unsigned char> bytes;
    const Content content = read_jpeg_bytes(path, bytes);
    const std::string refused = "Could not read JPEG file " + file_names::file_name(path) + ": ";
    if (content == Content::UNREADABLE) throw ValueError(unreadable);
    if (content == Content::NOT_JPEG) throw ValueError(refused + "the file holds no JPEG image");
    JpegHeader header;
    if (!read_header(bytes, header)) throw ValueError(unreadable);
    // Sizes below 65536 a side: no product overflows.
    const std::uint64_t decoded = header.width * header.height * header.components;
    // Rounded up, so that any remainder needs one more byte: 6000 x 4000 x 3 is 72000000 samples,
    // and a file under 17579 bytes is refused.
    if ((decoded + MAX_EXPANSION - 1) / MAX_EXPANSION > bytes.size())
        throw ValueError(refused + "its header claims " + std::to_string(header.width) + " x " +
                         std::to_string(header.height) + " pixels, more than its " +
                         std::to_string(bytes.size()) + " bytes can hold");
    // With the signature checked, OpenCV can only choose its JPEG decoder.
    const cv::Mat bgr = imdecode(bytes, cv::IMREAD_COLOR);
    if (bgr.empty()) throw ValueError(unreadable);
    cv::Mat rgb;
    // IMREAD_COLOR gives three channels in BGR order, for grey files too.
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

}  // namespace velmora::decoding
