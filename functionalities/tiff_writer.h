// Writing 16-bit RGB TIFF files.
#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

typedef struct tiff TIFF;

namespace velmora::decoding {

// Writes a three-channel unsigned 16-bit image (R, G, B) as a new file: one uncompressed
// image, samples interleaved, photometric RGB, no colour profile and no further tags.
// The file is created exclusively and owner-only: when any file of that name exists the
// result is false and nothing is touched. Every other failure is an IOError, and a
// partly written file is removed. ValueError for an image of another type or no pixels.
bool write_new_rgb16_tiff(const std::string& path, const cv::Mat& image);

// libtiff writing to a descriptor, its messages kept instead of printed. The descriptor
// belongs to this object from the start (libtiff closes it).
class TiffOutput {
public:
    // `mode` as TIFFOpen takes it ("w", "wl", ...). IOError "Could not write <path>: ..."
    // when libtiff refuses.
    TiffOutput(int fd, std::string path, const char* mode);
    ~TiffOutput();
    TiffOutput(const TiffOutput&) = delete;
    TiffOutput& operator=(const TiffOutput&) = delete;

    TIFF* tif() const { return tif_; }
    // An IOError about the file: "Could not write <path>: " and the system's text of the
    // first of its operations that failed (a full disk's "No space left on device"), else
    // the first of libtiff's messages, else `fallback`.
    [[noreturn]] void fail(const std::string& fallback) const;
    // Writes what is pending and closes; fail() when libtiff could not.
    void close();

    // The file as libtiff's operations on it see it: the descriptor and the errno of the
    // first that failed (0: none).
    struct Descriptor {
        int fd = -1;
        int error = 0;
    };

private:
    TIFF* tif_ = nullptr;
    std::string path_;
    std::string error_;
    Descriptor descriptor_;  // libtiff's handle points here
};

// The tags of one interleaved 16-bit RGB image but its strips; false when libtiff
// refuses one.
bool set_rgb16_tags(TIFF* tif, std::uint32_t width, std::uint32_t height,
                    std::uint16_t compression);

}  // namespace velmora::decoding
