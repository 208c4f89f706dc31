// A decoded raw image built in memory, for the conversion's pattern and level logic.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "quarnel/_quarnel/api.h"

namespace velmora::testing {

// Serves a raw image from plain fields that a test sets directly. FakeRaw answers the RawImage
// interface from them and derives size, samples per pixel and type from the samples matrix. Its
// cfa() wraps the pattern text in a new FakePattern at each call, so a field changed between two
// conversions counts from the next one. The text alone describes the pattern, since the per-site
// colour is UNKNOWN and the size 0 x 0; pattern_text builds such text from rows of names.
class FakePattern : public quarnel::ColorFilterArray {
public:
    explicit FakePattern(std::string text) : text_(std::move(text)) {}
    quarnel::CFAColor get_color_at(int, int) const override { return quarnel::CFAColor::UNKNOWN; }
    std::string as_string() const override { return text_; }
    std::pair<int, int> size() const override { return {0, 0}; }

private:
    std::string text_;
};

// Samples: a CV_16UC1/CV_32FC1 mosaic, or CV_16UC(n)/CV_32FC(n) for n samples a pixel.
struct FakeRaw : quarnel::RawImage {
    cv::Mat samples;
    std::string pattern;  // as_string of the pattern
    bool cfa_image = true;
    int black = -1;
    std::optional<int> white;
    std::optional<std::array<float, 4>> wb;
    int crop_x = 0, crop_y = 0;

    int width() const override { return samples.cols; }
    int height() const override { return samples.rows; }
    unsigned cpp() const override { return static_cast<unsigned>(samples.channels()); }
    quarnel::RawImageType data_type() const override {
        // Any depth but CV_32F is reported as UINT16, so integer samples have to be CV_16U.
        return samples.depth() == CV_32F ? quarnel::RawImageType::F32 : quarnel::RawImageType::UINT16;
    }
    bool is_cfa() const override { return cfa_image; }
    std::shared_ptr<const quarnel::ColorFilterArray> cfa() const override {
        return std::make_shared<FakePattern>(pattern);
    }
    int black_level() const override { return black; }
    std::optional<int> white_point() const override { return white; }
    int crop_offset_x() const override { return crop_x; }
    int crop_offset_y() const override { return crop_y; }
    std::string make() const override { return "Fake"; }
    std::string model() const override { return "Raw"; }
    int iso_speed() const override { return 0; }
    std::optional<std::array<float, 4>> wb_coeffs() const override { return wb; }
    quarnel::SampleView pixels() const override {
        quarnel::SampleView v;
        v.data = const_cast<std::uint8_t*>(samples.ptr<std::uint8_t>());
        v.rows = samples.rows;
        // Columns and stride count samples, not pixels: a continuous 2 x 3 CV_16UC3 matrix gives 3
        // x 3 = 9 columns and a stride of 18 / 2 = 9.
        v.cols = samples.cols * samples.channels();
        v.row_stride = static_cast<std::ptrdiff_t>(samples.step[0] / samples.elemSize1());
        v.type = data_type();
        // The copied header shares the reference-counted pixels, so they outlive a reassigned
        // samples field while a view holds them.
        v.owner = std::make_shared<cv::Mat>(samples);
        return v;
    }
};

// "RED,GREEN\nGREEN,BLUE\n" style text from rows of names.
inline std::string pattern_text(std::initializer_list<std::initializer_list<const char*>> rows) {
    std::string out;
    for (const auto& row : rows) {
        bool first = true;
        for (const char* name : row) {
            if (!first) out += ",";
            out += name;
            first = false;
        }
        out += "\n";
    }
    return out;
}

}  // namespace velmora::testing
