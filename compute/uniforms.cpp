#include "compute/uniforms.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "misc/errors.h"

namespace velmora::compute::kernels {
namespace {

static_assert(std::endian::native == std::endian::little, "uniform blocks are little-endian");

class Packer {
public:
    explicit Packer(std::size_t size) : bytes_(size, 0) {}

    void f32(std::size_t offset, float value) { put(offset, &value, 4); }
    void i32(std::size_t offset, std::int64_t value, const char* field) {
        if (value < std::numeric_limits<std::int32_t>::min() ||
            value > std::numeric_limits<std::int32_t>::max())
            throw ValueError(std::string(field) + " " + std::to_string(value) +
                             " does not fit in a signed 32-bit integer");
        const auto v = static_cast<std::int32_t>(value);
        put(offset, &v, 4);
    }
    void vec3(std::size_t offset, const std::array<float, 3>& v) { put(offset, v.data(), 12); }
    UniformBlock take() { return std::move(bytes_); }

private:
    void put(std::size_t offset, const void* data, std::size_t n) {
        std::memcpy(bytes_.data() + offset, data, n);
    }
    UniformBlock bytes_;
};

template <typename T>
std::array<float, 3> vec3_of(std::span<const T> values, float pad) {
    std::array<float, 3> out{pad, pad, pad};
    for (std::size_t i = 0; i < 3 && i < values.size(); ++i) out[i] = static_cast<float>(values[i]);
    return out;
}

}  // namespace

std::array<float, 3> vec3(std::span<const float> values, float pad) { return vec3_of(values, pad); }
std::array<float, 3> vec3(std::span<const double> values, float pad) { return vec3_of(values, pad); }

UniformBlock pointwise_uniform(double factor, std::int64_t width, std::int64_t height,
                               std::int64_t channels) {
    Packer p(POINTWISE_UNIFORM_SIZE);
    p.f32(0, static_cast<float>(factor));
    p.i32(4, width, "width");
    p.i32(8, height, "height");
    p.i32(12, channels, "channels");
    return p.take();
}

UniformBlock tone_uniform(std::span<const float> brightness, double d_offset,
                          std::span<const float> d_min, double alpha,
                          std::span<const float> d_max, double overall_brightness,
                          std::span<const float> gamma, double chroma, std::int64_t model_type,
                          std::int64_t width, std::int64_t height, std::int64_t channels,
                          const std::optional<RichardsShape>& richards_shape) {
    if (channels > 3)
        throw ValueError("tone kernels support at most 3 channels, got " +
                         std::to_string(channels));
    const RichardsShape& shape = richards_shape ? *richards_shape : RICHARDS_SHAPE_NEUTRAL;
    Packer p(TONE_UNIFORM_SIZE);
    p.vec3(0, vec3(brightness, 1.0f));
    p.f32(12, static_cast<float>(d_offset));
    p.vec3(16, vec3(d_min, 0.0f));
    p.f32(28, static_cast<float>(alpha));
    p.vec3(32, vec3(d_max, 1.0f));
    p.f32(44, static_cast<float>(overall_brightness));
    p.vec3(48, vec3(gamma, 1.0f));
    p.f32(60, static_cast<float>(chroma));
    p.i32(64, model_type, "model_type");
    p.i32(68, width, "width");
    p.i32(72, height, "height");
    p.i32(76, channels, "channels");
    p.vec3(80, vec3(std::span<const double>(shape.half_offset), 0.0f));
    p.vec3(96, vec3(std::span<const double>(shape.d_min), 0.0f));
    p.vec3(112, vec3(std::span<const double>(shape.d_asym), 0.0f));
    p.vec3(128, vec3(std::span<const double>(shape.d_max), 0.0f));
    p.vec3(144, vec3(std::span<const double>(shape.nu), 0.0f));
    p.vec3(160, vec3(std::span<const double>(shape.beta), 0.0f));
    return p.take();
}

UniformBlock resample_uniform(double scale_x, double scale_y, std::int64_t src_h,
                              std::int64_t src_w, std::int64_t dst_h, std::int64_t dst_w,
                              std::int64_t channels) {
    Packer p(RESAMPLE_UNIFORM_SIZE);
    p.f32(0, static_cast<float>(scale_x));
    p.f32(4, static_cast<float>(scale_y));
    p.i32(8, src_h, "src_h");
    p.i32(12, src_w, "src_w");
    p.i32(16, dst_h, "dst_h");
    p.i32(20, dst_w, "dst_w");
    p.i32(24, channels, "channels");
    return p.take();
}

UniformBlock resample_band_uniform(double scale_x, double scale_y, std::int64_t src_h,
                                   std::int64_t src_w, std::int64_t dst_h, std::int64_t dst_w,
                                   std::int64_t channels, std::int64_t dst_row0,
                                   std::int64_t src_row0) {
    UniformBlock block =
        resample_uniform(scale_x, scale_y, src_h, src_w, dst_h, dst_w, channels);
    Packer p(RESAMPLE_BAND_UNIFORM_SIZE);
    p.i32(32, dst_row0, "dst_row0");
    p.i32(36, src_row0, "src_row0");
    UniformBlock band = p.take();
    std::copy(block.begin(), block.end(), band.begin());
    return band;
}

UniformBlock remap_uniform(std::int64_t src_h, std::int64_t src_w, std::int64_t dst_h,
                           std::int64_t dst_w, std::int64_t channels, std::int64_t interpolation) {
    Packer p(REMAP_UNIFORM_SIZE);
    p.i32(0, src_h, "src_h");
    p.i32(4, src_w, "src_w");
    p.i32(8, dst_h, "dst_h");
    p.i32(12, dst_w, "dst_w");
    p.i32(16, channels, "channels");
    p.i32(20, interpolation, "interpolation");
    return p.take();
}

}  // namespace velmora::compute::kernels
