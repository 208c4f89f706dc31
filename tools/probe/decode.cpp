// velmora-probe decode FILE [--fast] OUT.tif: decodes an input file as the program does
// for viewing and writes the float working image as a 32-bit float RGB TIFF.
#include <cstdio>
#include <string>

#include <tiffio.h>

#include "functionalities/decode_front.h"
#include "misc/errors.h"
#include "tools/probe/probe.h"

namespace velmora::probe {
namespace {

// rgb must hold three float channels: the tags below promise that layout, and the rows are written
// without conversion or a check.
void write_float_tiff(const std::string& path, const cv::Mat& rgb) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw IOError("Cannot create " + path);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, rgb.cols);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rgb.rows);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    // Contiguous storage keeps R, G and B interleaved, as in a cv::Mat row, so each row can be
    // passed on unchanged.
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // The default strip size is computed from the width, sample count and bit depth, so those tags
    // must be set first.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    bool ok = true;
    // TIFFWriteScanline takes a non-const buffer and returns -1 on failure. The first failure ends
    // the loop, and the file is closed before the error is thrown.
    for (int r = 0; r < rgb.rows && ok; ++r)
        ok = TIFFWriteScanline(tif, const_cast<float*>(rgb.ptr<float>(r)), static_cast<std::uint32_t>(r), 0) >= 0;
    TIFFClose(tif);
    if (!ok) throw IOError("Cannot write " + path);
}

int decode(const Args& args) {
    std::string input, output;
    bool fast = false;
    // --fast may stand before, between or after the two paths. The first other argument is the
    // input, the second the output.
    for (const std::string& arg : args) {
        if (arg == "--fast")
            fast = true;
        else if (input.empty())
            input = arg;
        else if (output.empty())
            output = arg;
        else
            input.clear(), output.clear();
    }
    if (input.empty() || output.empty()) {
        std::fprintf(stderr, "usage: velmora-probe decode FILE [--fast] OUT.tif\n");
        return 2;
    }
    // Decoding and writing errors both end here as a message on stderr and status 1.
    try {
        const decoding::Decoded decoded = decoding::decode_file(input, {.fast = fast});
        const cv::Mat& rgb = decoded.image;
        write_float_tiff(output, rgb);
        // Both sizes are printed height first.
        std::printf("shape: %d x %d x %d\nsource size: %d x %d\n", rgb.rows, rgb.cols,
                    rgb.channels(), decoded.source_size.height, decoded.source_size.width);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

const ProbeCommand command("decode", "FILE [--fast] OUT.tif", decode);

}  // namespace
}  // namespace velmora::probe
