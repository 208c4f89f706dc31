// Running one compute entry point on the device: a uniform block at binding 0, the
// inputs at 1..n, the output at n + 1, a 2-D grid of 16 x 16 workgroups, and a blocking
// read-back. Images too large for one binding run in bands of whole rows.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace velmora::compute::kernels {

// Size of the one uniform buffer that every dispatch writes in full.
inline constexpr std::size_t UNIFORM_SIZE = 176;
// Upper bound on one row band (and on a single-pass image) of the banded kernels.
inline constexpr std::uint64_t EXPORT_BAND_BYTES = 268435456;
// Upper bound on the bands that need room beside them: the result bands of a banded
// remap or quarter turn (the source rows a remap band reads may take up to a whole
// binding) and the bands of a device image (with its spare and read-back bands).
inline constexpr std::uint64_t SMALL_BAND_BYTES = 33554432;  // 32 MiB
// Side of the square workgroup every compute entry point declares.
inline constexpr std::uint32_t WORKGROUP_SIDE = 16;

using UniformBlock = std::vector<std::uint8_t>;

// Extent of a dispatch in grid cells (one invocation each): columns, then rows.
struct Grid {
    std::uint32_t width = 0, height = 0;
    bool operator==(const Grid&) const = default;
};

// Workgroups a grid needs: the ceiling of each side over 16.
Grid workgroups_for(Grid grid);

// One band of rows: its first row and its row count.
struct Band {
    std::int64_t start = 0, rows = 0;
    bool operator==(const Band&) const = default;
};

// The bands an image of `height` rows is cut into: one band when the image and the
// output both fit within `limit` bytes, else bands of max(1, limit / row_bytes) rows.
std::vector<Band> plan_bands(std::int64_t height, std::uint64_t row_bytes,
                             std::uint64_t image_bytes, std::uint64_t output_bytes,
                             std::uint64_t limit);

// The band limit: the device's binding limit, at most EXPORT_BAND_BYTES.
std::uint64_t band_limit();
// The same, at most SMALL_BAND_BYTES.
std::uint64_t small_band_limit();

// One complete dispatch: writes the uniform block (zero-extended to UNIFORM_SIZE),
// uploads the inputs, runs file.entry over `grid` and reads the result into `output`.
// Holds compute::lock from the pipeline lookup to the release of its buffers; never
// call it while holding that lock. A grid or output without cells starts no GPU work.
// Throws Cancelled (before any GPU work) when the thread's cancel check asks to stop.
void run(const std::string& file, const std::string& entry, const UniformBlock& uniform,
         std::span<const std::span<const float>> inputs, std::span<float> output, Grid grid);

// Runs a kernel whose output row depends only on the same input row over `image`
// (height x width x channels, contiguous float32) into `output` (as many rows, each no
// larger than the image's), in bands when needed; make_uniform builds each band's
// block from its row count. A failing band stops the run; earlier bands stay written.
void run_row_chunked(const std::string& file, const std::string& entry,
                     const std::function<UniformBlock(std::int64_t rows)>& make_uniform,
                     const cv::Mat& image, cv::Mat& output);

// For buffers that must fit one binding whole: RuntimeError when any of the
// byte sizes exceeds the device's binding limit ("Image buffer (N bytes) exceeds the GPU
// binding limit ..."); nothing is created or dispatched then.
void check_gather_limit(std::initializer_list<std::uint64_t> byte_sizes);
// The same error for a banded kernel whose smallest band cannot fit, naming the whole
// buffer of `whole_bytes` (which the caller knows to be over the limit).
[[noreturn]] void refuse_over_limit(std::uint64_t whole_bytes);

// What a dispatch is about to run, for tests.
struct DispatchRecord {
    std::string file, entry;
    UniformBlock uniform;  // as written: UNIFORM_SIZE bytes
    std::vector<std::uint64_t> input_bytes;
    std::uint64_t output_bytes = 0;
    Grid grid, workgroups;
};
// Called by every dispatch that will reach the device, before it takes the lock; an
// empty function removes the observer.
void set_dispatch_observer_for_tests(std::function<void(const DispatchRecord&)> observer);
// Storage buffers that dispatches have created and not yet destroyed.
std::int64_t live_storage_buffers_for_tests();

}  // namespace velmora::compute::kernels
