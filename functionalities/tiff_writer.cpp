#include "functionalities/tiff_writer.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "misc/errors.h"

namespace velmora::decoding {
namespace {

int keep_first_error(TIFF*, void* user, const char*, const char* fmt, va_list args) {
    auto* error = static_cast<std::string*>(user);
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, args);
    if (error->empty()) *error = text;
    return 1;
}

int drop_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

bool write_image(TIFF* tif, const cv::Mat& image) {
    bool ok = set_rgb16_tags(tif, static_cast<std::uint32_t>(image.cols),
                             static_cast<std::uint32_t>(image.rows), COMPRESSION_NONE) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    // libtiff may work on the row it is handed; the image itself is never written to.
    std::vector<std::uint16_t> row(static_cast<std::size_t>(image.cols) * 3);
    for (int r = 0; ok && r < image.rows; ++r) {
        std::memcpy(row.data(), image.ptr<std::uint16_t>(r), row.size() * sizeof(std::uint16_t));
        ok = TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(r), 0) == 1;
    }
    return ok;
}

}  // namespace

TiffOutput::TiffOutput(int fd, std::string path, const char* mode) : path_(std::move(path)) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, keep_first_error, &error_);
    TIFFOpenOptionsSetWarningHandlerExtR(options, drop_warning, nullptr);
    tif_ = TIFFFdOpenExt(fd, path_.c_str(), mode, options);
    TIFFOpenOptionsFree(options);
    if (!tif_) {
        ::close(fd);
        fail("cannot open");
    }
}

TiffOutput::~TiffOutput() {
    if (tif_) TIFFClose(tif_);
}

void TiffOutput::fail(const std::string& fallback) const {
    throw IOError("Could not write " + path_ + ": " + (error_.empty() ? fallback : error_));
}

void TiffOutput::close() {
    const bool flushed = TIFFFlush(tif_) == 1;
    TIFFClose(tif_);  // closes the descriptor too
    tif_ = nullptr;
    if (!flushed || !error_.empty()) fail("write failed");
}

bool set_rgb16_tags(TIFF* tif, std::uint32_t width, std::uint32_t height,
                    std::uint16_t compression) {
    return TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) &&
           TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
           TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16) &&
           TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
           TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
           TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
           TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
}

bool write_new_rgb16_tiff(const std::string& path, const cv::Mat& image) {
    if (image.type() != CV_16UC3 || image.empty())
        throw ValueError("A TIFF frame needs a three-channel 16-bit image");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw IOError("Could not create " + path + ": " + std::strerror(errno));
    }
    try {
        TiffOutput out(fd, path, "w");
        if (!write_image(out.tif(), image)) out.fail("write failed");
        out.close();
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
    return true;
}

}  // namespace velmora::decoding
