/*
 * Drives libtiff through callbacks on an open descriptor, so that a failure ends in one IOError
 * with the most telling reason. write_new_rgb16_tiff creates the file and gives its descriptor to
 * a TiffOutput, then write_image sets the tags and sends the rows. Meanwhile the callbacks store
 * the first errno in the Descriptor and the first libtiff message in error_, and fail() picks
 * between them. close() has to be called to learn of a failed flush, since the destructor reports
 * nothing.
 */
#include "functionalities/tiff_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// Later messages tend to be consequences of the first, so they are dropped; text beyond 1023
// characters is cut. Returning nonzero tells libtiff the message is handled, which keeps its
// global handler from printing it.
int keep_first_error(TIFF*, void* user, const char*, const char* fmt, va_list args) {
    auto* error = static_cast<std::string*>(user);
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, args);
    if (error->empty()) *error = text;
    return 1;
}

int drop_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff's file operations on the descriptor, as its own are, but for what they keep:
// the errno of the first that failed, whose text says more than libtiff's message of it
// ("No space left on device" for "Write error at scanline 2961").
TiffOutput::Descriptor& descriptor_of(thandle_t handle) { return *static_cast<TiffOutput::Descriptor*>(handle); }

void keep_errno(TiffOutput::Descriptor& file, int error) {
    if (file.error == 0) file.error = error;
}

tmsize_t read_descriptor(thandle_t handle, void* buffer, tmsize_t size) {
    TiffOutput::Descriptor& file = descriptor_of(handle);
    ssize_t n;
    do {
        n = ::read(file.fd, buffer, static_cast<std::size_t>(size));
    } while (n < 0 && errno == EINTR);
    if (n < 0) keep_errno(file, errno);
    return n;
}

// A write may take fewer bytes than asked: if 4096 of 10000 go out, the next call starts at byte
// 4096 with 5904 left. An interrupted call is repeated without moving on.
tmsize_t write_descriptor(thandle_t handle, void* buffer, tmsize_t size) {
    TiffOutput::Descriptor& file = descriptor_of(handle);
    const auto* bytes = static_cast<const char*>(buffer);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(file.fd, bytes + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of nothing would be tried forever.
            keep_errno(file, n < 0 ? errno : EIO);
            return -1;
        }
        done += n;
    }
    return done;
}

toff_t seek_descriptor(thandle_t handle, toff_t offset, int whence) {
    TiffOutput::Descriptor& file = descriptor_of(handle);
    const off_t at = ::lseek(file.fd, static_cast<off_t>(offset), whence);
    if (at < 0) {
        keep_errno(file, errno);
        return static_cast<toff_t>(-1);
    }
    return static_cast<toff_t>(at);
}

// The number is forgotten after closing, because the system may give it to another file.
int close_descriptor(thandle_t handle) {
    TiffOutput::Descriptor& file = descriptor_of(handle);
    const int result = ::close(file.fd);
    if (result != 0 && errno != EINTR) keep_errno(file, errno);  // closed all the same
    file.fd = -1;
    return result;
}

toff_t descriptor_size(thandle_t handle) {
    struct stat info {};
    if (::fstat(descriptor_of(handle).fd, &info) != 0) return 0;
    return static_cast<toff_t>(info.st_size);
}

// Zero tells libtiff that mapping is not available, so it reads through read_descriptor instead.
int map_nothing(thandle_t, void**, toff_t*) { return 0; }
void unmap_nothing(thandle_t, void*, toff_t) {}

bool write_image(TIFF* tif, const cv::Mat& image) {
    // The strip size comes last because libtiff derives it from the row size, which needs the
    // width, depth and sample count set before.
    bool ok = set_rgb16_tags(tif, static_cast<std::uint32_t>(image.cols),
                             static_cast<std::uint32_t>(image.rows), COMPRESSION_NONE) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    // libtiff may work on the row it is handed; the image itself is never written to.
    std::vector<std::uint16_t> row(static_cast<std::size_t>(image.cols) * 3);
    for (int r = 0; ok && r < image.rows; ++r) {
        // Copying row by row also handles an image whose rows are not adjacent in memory, such as
        // a region of a larger one.
        std::memcpy(row.data(), image.ptr<std::uint16_t>(r), row.size() * sizeof(std::uint16_t));
        ok = TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(r), 0) == 1;
    }
    return ok;
}

}  // namespace

TiffOutput::TiffOutput(int fd, std::string path, const char* mode)
    : path_(std::move(path)), descriptor_{fd, 0} {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, keep_first_error, &error_);
    TIFFOpenOptionsSetWarningHandlerExtR(options, drop_warning, nullptr);
    // libtiff keeps the addresses of descriptor_ and error_, so this object must stay where it is
    // while the file is open.
    tif_ = TIFFClientOpenExt(path_.c_str(), mode, &descriptor_, read_descriptor, write_descriptor,
                             seek_descriptor, close_descriptor, descriptor_size, map_nothing, unmap_nothing,
                             options);
    TIFFOpenOptionsFree(options);
    // A constructor that throws gets no destructor call, so the descriptor has to be closed here.
    if (!tif_) {
        ::close(fd);
        fail("cannot open");
    }
}

TiffOutput::~TiffOutput() {
    if (tif_) TIFFClose(tif_);
}

void TiffOutput::fail(const std::string& fallback) const {
    const std::string reason = descriptor_.error != 0 ? std::strerror(descriptor_.error)
                               : error_.empty()        ? fallback
                                                       : error_;
    throw IOError("Could not write " + path_ + ": " + reason);
}

// TIFFClose returns no result, so the flush is done first for its own, and error_ is read after
// closing to include messages from that step. tif_ is cleared before fail() can throw, or the
// destructor would close the file twice.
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
    // O_EXCL makes the test for an existing file and the creation one step, so no other process
    // can slip a file in between.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw IOError("Could not create " + path + ": " + std::strerror(errno));
    }
    try {
        // The channels are written in the order they lie in, so the caller must supply R, G, B and
        // not OpenCV's usual B, G, R. On an exception `out` is destroyed before the handler runs,
        // so the descriptor is closed by the time the file is removed.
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
