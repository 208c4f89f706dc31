#include "tests/support/dng_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <tiffio.h>

#include "tests/support/test_support.h"
#include "tests/support/tiff_bytes.h"
#include "tests/support/tiff_fixtures.h"

namespace velmora::testing {
namespace {

// DNG's photometric interpretation of three-sample linear data.
constexpr int PHOTOMETRIC_LINEAR_RAW = 34892;
constexpr ttag_t TAG_OPCODE_LIST1 = 51008;

int channel_of(DngColor c) {
    switch (c) {
        case DngColor::R: return 0;
        case DngColor::G: return 1;
        case DngColor::B: return 2;
        default: throw std::invalid_argument("make_mosaic: only R, G and B sites");
    }
}

std::uint16_t encode(float value, double gain, int black, int white) {
    const double v = std::clamp(static_cast<double>(value) / gain, 0.0, 1.0);
    return static_cast<std::uint16_t>(std::lround(black + v * (white - black)));
}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

std::unique_ptr<TIFF, TiffCloser> open_for_writing(const std::filesystem::path& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    if (!tif) throw std::runtime_error("cannot create " + path.string());
    return std::unique_ptr<TIFF, TiffCloser>(tif);
}

void check(int ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("TIFFSetField failed: ") + what);
}

void write_common_tags(TIFF* tif, const cv::Mat& image, int samples, int photometric,
                       const DngOptions& o) {
    check(TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0), "SubfileType");
    check(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.cols), "ImageWidth");
    check(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.rows), "ImageLength");
    check(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16), "BitsPerSample");
    check(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples), "SamplesPerPixel");
    check(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE), "Compression");
    check(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric), "Photometric");
    check(TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG), "PlanarConfig");
    check(TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT), "Orientation");
    check(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, image.rows), "RowsPerStrip");
    if (o.write_make_and_model) {
        check(TIFFSetField(tif, TIFFTAG_MAKE, o.make.c_str()), "Make");
        check(TIFFSetField(tif, TIFFTAG_MODEL, o.model.c_str()), "Model");
    }

    const std::uint8_t version[4] = {1, 4, 0, 0};
    check(TIFFSetField(tif, TIFFTAG_DNGVERSION, version), "DNGVersion");
    check(TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, o.unique_camera_model.c_str()),
          "UniqueCameraModel");
    if (o.write_black_level) {
        float black = static_cast<float>(o.black);
        check(TIFFSetField(tif, TIFFTAG_BLACKLEVEL, 1, &black), "BlackLevel");
    }
    std::uint32_t white = static_cast<std::uint32_t>(o.white);
    check(TIFFSetField(tif, TIFFTAG_WHITELEVEL, 1, &white), "WhiteLevel");
    // Identity camera matrix: decoders need one, the raw data is never converted with it.
    float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    check(TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix), "ColorMatrix1");
    check(TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21), "CalibrationIlluminant1");
    if (o.as_shot_neutral) {
        float neutral[3] = {static_cast<float>((*o.as_shot_neutral)[0]),
                            static_cast<float>((*o.as_shot_neutral)[1]),
                            static_cast<float>((*o.as_shot_neutral)[2])};
        check(TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral), "AsShotNeutral");
    }
    if (!o.opcode_list1.empty()) {
        // libtiff does not know the tag.
        static const TIFFFieldInfo opcode_list1{TAG_OPCODE_LIST1, TIFF_VARIABLE2, TIFF_VARIABLE2,
                                                TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
                                                const_cast<char*>("OpcodeList1")};
        check(TIFFMergeFieldInfo(tif, &opcode_list1, 1) == 0, "OpcodeList1 field");
        check(TIFFSetField(tif, TAG_OPCODE_LIST1, static_cast<std::uint32_t>(o.opcode_list1.size()),
                           o.opcode_list1.data()),
              "OpcodeList1");
    }
}

void write_rows(TIFF* tif, const cv::Mat& image) {
    const cv::Mat data = image.isContinuous() ? image : image.clone();
    const tmsize_t bytes = static_cast<tmsize_t>(data.total() * data.elemSize());
    if (TIFFWriteEncodedStrip(tif, 0, const_cast<std::uint8_t*>(data.ptr<std::uint8_t>()),
                              bytes) < 0)
        throw std::runtime_error("TIFFWriteEncodedStrip failed");
}

}  // namespace

BigEndianBytes& BigEndianBytes::u16(std::uint16_t value) {
    bytes_ += static_cast<char>(value >> 8);
    bytes_ += static_cast<char>(value & 0xff);
    return *this;
}

BigEndianBytes& BigEndianBytes::u32(std::uint32_t value) {
    return u16(static_cast<std::uint16_t>(value >> 16)).u16(static_cast<std::uint16_t>(value & 0xffff));
}

BigEndianBytes& BigEndianBytes::f32(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return u32(bits);
}

BigEndianBytes& BigEndianBytes::f64(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return u32(static_cast<std::uint32_t>(bits >> 32)).u32(static_cast<std::uint32_t>(bits & 0xffffffffu));
}

BigEndianBytes& BigEndianBytes::raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
}

std::string dng_opcode_list(const std::vector<DngOpcode>& opcodes) {
    BigEndianBytes out;
    out.u32(static_cast<std::uint32_t>(opcodes.size()));
    for (const DngOpcode& op : opcodes)
        out.u32(op.id).u32(0x01030000).u32(op.flags).u32(static_cast<std::uint32_t>(op.params.size())).raw(op.params);
    return out.bytes();
}

DngOpcode fix_bad_pixels_list(const std::vector<std::array<std::uint32_t, 2>>& points,
                              const std::vector<std::array<std::uint32_t, 4>>& rects) {
    BigEndianBytes p;
    p.u32(0).u32(static_cast<std::uint32_t>(points.size())).u32(static_cast<std::uint32_t>(rects.size()));
    for (const auto& point : points) p.u32(point[0]).u32(point[1]);
    for (const auto& rect : rects) p.u32(rect[0]).u32(rect[1]).u32(rect[2]).u32(rect[3]);
    return {OPCODE_FIX_BAD_PIXELS_LIST, 0, p.bytes()};
}

BigEndianBytes opcode_area(std::uint32_t top, std::uint32_t left, std::uint32_t bottom,
                           std::uint32_t right, std::uint32_t plane, std::uint32_t planes,
                           std::uint32_t row_pitch, std::uint32_t col_pitch) {
    BigEndianBytes p;
    p.u32(top).u32(left).u32(bottom).u32(right).u32(plane).u32(planes).u32(row_pitch).u32(col_pitch);
    return p;
}

std::array<DngColor, 4> bayer_layout(const std::string& name) {
    if (name.size() != 4) throw std::invalid_argument("bayer_layout: " + name);
    std::array<DngColor, 4> out{};
    for (int i = 0; i < 4; ++i) {
        switch (name[static_cast<size_t>(i)]) {
            case 'R': out[static_cast<size_t>(i)] = DngColor::R; break;
            case 'G': out[static_cast<size_t>(i)] = DngColor::G; break;
            case 'B': out[static_cast<size_t>(i)] = DngColor::B; break;
            default: throw std::invalid_argument("bayer_layout: " + name);
        }
    }
    return out;
}

cv::Mat make_mosaic(const cv::Mat& scene, const std::array<DngColor, 4>& layout,
                    const std::array<double, 3>& gains, int black, int white) {
    CV_Assert(scene.type() == CV_32FC3);
    cv::Mat out(scene.rows, scene.cols, CV_16UC1);
    for (int y = 0; y < scene.rows; ++y)
        for (int x = 0; x < scene.cols; ++x) {
            const int c = channel_of(layout[static_cast<size_t>((y % 2) * 2 + (x % 2))]);
            out.at<std::uint16_t>(y, x) =
                encode(scene.at<cv::Vec3f>(y, x)[c], gains[static_cast<size_t>(c)], black, white);
        }
    return out;
}

cv::Mat make_linear(const cv::Mat& scene, const std::array<double, 3>& gains, int black,
                    int white) {
    CV_Assert(scene.type() == CV_32FC3);
    cv::Mat out(scene.rows, scene.cols, CV_16UC3);
    for (int y = 0; y < scene.rows; ++y)
        for (int x = 0; x < scene.cols; ++x)
            for (int c = 0; c < 3; ++c)
                out.at<cv::Vec<std::uint16_t, 3>>(y, x)[c] =
                    encode(scene.at<cv::Vec3f>(y, x)[c], gains[static_cast<size_t>(c)], black, white);
    return out;
}

cv::Mat patch_scene(int height, int patch_width, const std::vector<cv::Vec3f>& colours) {
    cv::Mat scene(height, patch_width * static_cast<int>(colours.size()), CV_32FC3);
    for (int y = 0; y < scene.rows; ++y)
        for (int x = 0; x < scene.cols; ++x)
            scene.at<cv::Vec3f>(y, x) = colours[static_cast<size_t>(x / patch_width)];
    return scene;
}

void write_cfa_dng(const std::filesystem::path& path, const cv::Mat& mosaic,
                   const DngOptions& options) {
    CV_Assert(mosaic.type() == CV_16UC1);
    auto tif = open_for_writing(path);
    write_common_tags(tif.get(), mosaic, 1, PHOTOMETRIC_CFA, options);
    const std::uint16_t dims[2] = {2, 2};
    check(TIFFSetField(tif.get(), TIFFTAG_CFAREPEATPATTERNDIM, dims), "CFARepeatPatternDim");
    std::uint8_t pattern[4];
    for (int i = 0; i < 4; ++i)
        pattern[i] = static_cast<std::uint8_t>(options.cfa[static_cast<size_t>(i)]);
    check(TIFFSetField(tif.get(), TIFFTAG_CFAPATTERN, 4, pattern), "CFAPattern");
    write_rows(tif.get(), mosaic);
}

void write_linear_dng(const std::filesystem::path& path, const cv::Mat& rgb,
                      const DngOptions& options) {
    CV_Assert(rgb.type() == CV_16UC3);
    auto tif = open_for_writing(path);
    write_common_tags(tif.get(), rgb, 3, PHOTOMETRIC_LINEAR_RAW, options);
    write_rows(tif.get(), rgb);
}

std::vector<cv::Vec3f> rgb_patches() {
    return {cv::Vec3f(0.8f, 0.1f, 0.05f), cv::Vec3f(0.1f, 0.7f, 0.1f), cv::Vec3f(0.05f, 0.1f, 0.6f)};
}

std::array<double, 3> gains_of(const DngOptions& options) {
    if (!options.as_shot_neutral) return {1.0, 1.0, 1.0};
    const auto& n = *options.as_shot_neutral;
    return {n[1] / n[0], 1.0, n[1] / n[2]};
}

void write_patch_dng(const std::filesystem::path& path, const std::string& layout,
                     DngOptions options) {
    options.cfa = bayer_layout(layout);
    const cv::Mat scene = patch_scene(PATCH_ROWS, PATCH_WIDTH, rgb_patches());
    write_cfa_dng(path, make_mosaic(scene, options.cfa, gains_of(options), options.black, options.white),
                  options);
}

void write_patch_linear_dng(const std::filesystem::path& path, const DngOptions& options) {
    const cv::Mat scene = patch_scene(PATCH_ROWS, PATCH_WIDTH, rgb_patches());
    write_linear_dng(path, make_linear(scene, gains_of(options), options.black, options.white), options);
}

void write_hasselblad_model_dng(const std::filesystem::path& path) {
    DngOptions options;
    options.make = "Hasselblad";
    options.model = "X";
    options.unique_camera_model = std::string(63, 'A');
    const cv::Mat mosaic(64, 64, CV_16UC1, cv::Scalar(1000));
    write_cfa_dng(path, mosaic, options);
    // The sensor size that names the back "-39".
    std::string bytes = read_file(path);
    patch_tiff_entry(bytes, TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGEWIDTH, 1, 7262);
    patch_tiff_entry(bytes, TIFFTAG_IMAGELENGTH, TIFFTAG_IMAGELENGTH, 1, 5456);
    write_file(path, bytes);
}

void write_truncated_pattern_directory(const std::filesystem::path& path) {
    constexpr std::uint16_t CLAIMED_ENTRIES = 8, PATTERN = 0x828e, BYTE = 1;
    constexpr std::uint32_t VALUES = 36, VALUES_AT = 8;
    TiffBytes tiff;
    tiff.entries = {{PATTERN, BYTE, VALUES, VALUES_AT}};
    tiff.claimed_entries = CLAIMED_ENTRIES;
    tiff.length = 105;
    write_file(path, tiff_bytes(tiff));
}

}  // namespace velmora::testing
