// Compute pipelines, built once per (shader file, entry point) and kept for the life of
// the process.
#pragma once

#include <array>
#include <cstddef>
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

// A shader module compiled from WGSL text; RuntimeError naming `name` with the compiler's
// errors when it does not compile. The caller owns the module.
WGPUShaderModule compile_shader(const std::string& code, const std::string& name);

// The pipeline of the pair, building it (and the file's shader module) on first request.
WGPUComputePipeline get_pipeline(const std::string& file, const std::string& entry_point);

// Builds every pipeline of ALL_ENTRIES; stops at the first failure, keeping what was built.
void prewarm();

// Counts of cached shader modules and pipelines, and a way to start empty (tests only).
std::size_t cached_module_count();
std::size_t cached_pipeline_count();
void reset_pipeline_cache_for_tests();

}  // namespace velmora::compute
