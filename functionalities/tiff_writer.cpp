#include "functionalities/tiff_writer.h"

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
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
    const auto width = static_cast<std::uint32_t>(image.cols);
    const auto height = static_cast<std::uint32_t>(image.rows);
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    // libtiff may work on the row it is handed; the image itself is never written to.
    std::vector<std::uint16_t> row(static_cast<std::size_t>(image.cols) * 3);
    for (std::uint32_t r = 0; ok && r < height; ++r) {
        std::memcpy(row.data(), image.ptr<std::uint16_t>(static_cast<int>(r)),
                    row.size() * sizeof(std::uint16_t));
        ok = TIFFWriteScanline(tif, row.data(), r, 0) == 1;
    }
    return ok && TIFFFlush(tif) == 1;
}

}  // namespace

bool write_new_rgb16_tiff(const std::string& path, const cv::Mat& image) {
    if (image.type() != CV_16UC3 || image.empty())
        throw ValueError("A TIFF frame needs a three-channel 16-bit image");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw IOError("Could not create " + path + ": " + std::strerror(errno));
    }

    std::string error;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, keep_first_error, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(options, drop_warning, nullptr);
    TIFF* tif = TIFFFdOpenExt(fd, path.c_str(), "w", options);
    TIFFOpenOptionsFree(options);
    if (!tif) {
        ::close(fd);
        ::unlink(path.c_str());
        throw IOError("Could not write " + path + ": " + (error.empty() ? "cannot open" : error));
    }
    const bool ok = write_image(tif, image);
    TIFFClose(tif);  // closes fd too
    if (!ok) {
        ::unlink(path.c_str());
        throw IOError("Could not write " + path + ": " + (error.empty() ? "write failed" : error));
    }
    return true;
}

}  // namespace velmora::decoding
