// Compute pipelines, built once per (shader file, entry point) and kept for the life of
// the process.
#pragma once

#include <array>
#include <cstddef>
#include <future>
#include <span>
#include <string>
#include <utility>

#include "compute/webgpu_api.h"

namespace velmora::compute {

using PipelineKey = std::pair<std::string, std::string>;  // (file, entry point)

// Every compute pipeline of the program, in the order prewarm builds them.
inline const std::array<PipelineKey, 11> ALL_ENTRIES{{
    {"pointwise", "calculate_density"},
    {"pointwise", "gamma_correction"},
    {"pointwise", "gamma_correction_inverse"},
    {"pointwise", "chroma_adjustment"},
    {"pointwise", "rotate_90_clockwise"},
    {"pointwise", "rotate_90_counterclockwise"},
    {"pointwise", "flip_horizontal"},
    {"tone", "simulate_print"},
    {"resample", "downsample_area"},
    {"resample", "bilinear_interpolation"},
    {"remap", "remap"},
}};

// The pipelines of a frame's print road, in the order it first needs them: the
// analysis's density and reduction, the print, the display encoding. An export and a
// frame's first load use no other.
inline const std::array<PipelineKey, 4> PRINT_ROAD_ENTRIES{{
    {"pointwise", "calculate_density"},
    {"resample", "downsample_area"},
    {"tone", "simulate_print"},
    {"pointwise", "gamma_correction"},
}};

// A shader module compiled from WGSL text; RuntimeError naming `name` with the compiler's
// errors when it does not compile. The caller owns the module.
WGPUShaderModule compile_shader(const std::string& code, const std::string& name);

// The pipeline of the pair, building it (and the file's shader module) on first request.
WGPUComputePipeline get_pipeline(const std::string& file, const std::string& entry_point);

// Builds every pipeline of ALL_ENTRIES (or of `entries`, in order); stops at the first
// failure, keeping what was built.
void prewarm();
void prewarm(std::span<const PipelineKey> entries);

// Makes the device and builds `entries` on a thread of its own, so that a caller busy
// meanwhile (reading an image, building a window) finds the GPU ready when it first
// needs it. The future holds the failure, if any; it may be dropped: a device that could
// not be made is tried again by its next user, who meets the same failure. The future
// waits for the thread when destroyed; `entries` must outlive it.
std::future<void> prewarm_in_background(std::span<const PipelineKey> entries);

// Counts of cached shader modules and pipelines, and a way to start empty (tests only).
std::size_t cached_module_count();
std::size_t cached_pipeline_count();
void reset_pipeline_cache_for_tests();

}  // namespace velmora::compute
