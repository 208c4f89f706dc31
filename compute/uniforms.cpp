/*
 * Packs kernel parameters into zero-filled byte blocks at fixed offsets, so the words no field
 * covers reach the shader as zero. Each builder fills a Packer and moves the bytes out;
 * floating-point values are narrowed to single precision, and integers are range-checked under
 * their field name. The band variants build the plain block first and append two words behind it,
 * which leaves the offsets of the shared fields unchanged.
 */
#include "compute/uniforms.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "misc/errors.h"

namespace velmora::compute::kernels {
namespace {

// Packer copies values in the host's own byte order without swapping, so a big-endian host would
// send every word reversed; the build stops there instead.
static_assert(std::endian::native == std::endian::little, "uniform blocks are little-endian");

// Offsets are in bytes, and each value must lie wholly inside the size given to the constructor.
class Packer {
public:
    explicit Packer(std::size_t size) : bytes_(size, 0) {}

    void f32(std::size_t offset, float value) { put(offset, &value, 4); }
    // The range is checked in 64 bits before narrowing: a width of 3000000000 exceeds 2147483647
    // and throws ValueError rather than turning negative.
    void i32(std::size_t offset, std::int64_t value, const char* field) {
        if (value < std::numeric_limits<std::int32_t>::min() ||
            value > std::numeric_limits<std::int32_t>::max())
            throw ValueError(std::string(field) + " " + std::to_string(value) +
                             " does not fit in a signed 32-bit integer");
        const auto v = static_cast<std::int32_t>(value);
        put(offset, &v, 4);
    }
    void vec3(std::size_t offset, const std::array<float, 3>& v) { put(offset, v.data(), 12); }
    // Moves the bytes out, so it has to be the last call on a packer.
    UniformBlock take() { return std::move(bytes_); }

private:
    void put(std::size_t offset, const void* data, std::size_t n) {
        std::memcpy(bytes_.data() + offset, data, n);
    }
    UniformBlock bytes_;
};

// The name travels with the value so that an error from the range check can say which band word
// was too large.
struct NamedWord {
    std::int64_t value;
    const char* name;
};

// A 32-byte block followed by the two words that place one band of a banded kernel.
UniformBlock with_band_words(const UniformBlock& block, NamedWord first, NamedWord second) {
    // The two words go right behind the block and the block is then copied over the zeroed front.
    // A 32-byte block thus gets its words at bytes 32 and 36 and becomes 40 bytes long.
    Packer p(block.size() + 8);
    p.i32(block.size(), first.value, first.name);
    p.i32(block.size() + 4, second.value, second.name);
    UniformBlock band = p.take();
    std::copy(block.begin(), block.end(), band.begin());
    return band;
}

std::array<float, 3> vec3(const Triple& values) {
    return {static_cast<float>(values[0]), static_cast<float>(values[1]),
            static_cast<float>(values[2])};
}

}  // namespace

UniformBlock pointwise_uniform(double factor, std::int64_t width, std::int64_t height,
                               std::int64_t channels) {
    Packer p(POINTWISE_UNIFORM_SIZE);
    p.f32(0, static_cast<float>(factor));
    p.i32(4, width, "width");
    p.i32(8, height, "height");
    p.i32(12, channels, "channels");
    return p.take();
}

// Every vector starts on a multiple of 16 and fills 12 bytes. The first four are followed by a
// scalar at 12, 28, 44 and 60; the shape vectors from 80 on leave their fourth word zero. The
// scalars are paired differently from the preview block, where d_offset follows d_min instead of
// brightness, so offsets cannot be carried over from one to the other.
UniformBlock tone_uniform(const PrintParams& params, std::int64_t width, std::int64_t height,
                          std::int64_t channels) {
    if (channels > 3)
        throw ValueError("tone kernels support at most 3 channels, got " +
                         std::to_string(channels));
    const RichardsShape& shape = params.richards_shape;
    Packer p(TONE_UNIFORM_SIZE);
    p.vec3(0, vec3(params.brightness));
    p.f32(12, static_cast<float>(params.d_offset));
    p.vec3(16, vec3(params.d_min));
    p.f32(28, static_cast<float>(params.alpha));
    p.vec3(32, vec3(params.d_max));
    p.f32(44, static_cast<float>(params.overall_brightness));
    p.vec3(48, vec3(params.gamma));
    p.f32(60, static_cast<float>(params.chroma));
    p.i32(64, static_cast<std::int32_t>(params.model_type), "model_type");
    p.i32(68, width, "width");
    p.i32(72, height, "height");
    p.i32(76, channels, "channels");
    p.vec3(80, vec3(shape.half_offset));
    p.vec3(96, vec3(shape.d_min));
    p.vec3(112, vec3(shape.d_asym));
    p.vec3(128, vec3(shape.d_max));
    p.vec3(144, vec3(shape.nu));
    p.vec3(160, vec3(shape.beta));
    return p.take();
}

// Seven words are written, and bytes 28 to 31 stay zero. scale_y is rounded to float here, while
// the band planner works with the double.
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
    return with_band_words(resample_uniform(scale_x, scale_y, src_h, src_w, dst_h, dst_w, channels),
                           {dst_row0, "dst_row0"}, {src_row0, "src_row0"});
}

// Six words are written; bytes 24 to 31 stay zero, which puts the band words at 32 as in the
// resample block.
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

// The appended words differ from those of a resample band: the first is the source row and the
// second a row count, with no first result row among them.
UniformBlock remap_band_uniform(std::int64_t src_h, std::int64_t src_w, std::int64_t dst_h,
                                std::int64_t dst_w, std::int64_t channels,
                                std::int64_t interpolation, std::int64_t src_row0,
                                std::int64_t src_rows) {
    return with_band_words(remap_uniform(src_h, src_w, dst_h, dst_w, channels, interpolation),
                           {src_row0, "src_row0"}, {src_rows, "src_rows"});
}

}  // namespace velmora::compute::kernels
