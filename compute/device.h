// The process's one WebGPU device, made on first use and kept until the process ends.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "compute/webgpu_api.h"

namespace velmora::compute {

struct GpuDevice {
    WGPUInstance instance = nullptr;  // kept: surfaces and formats need it
    WGPUAdapter adapter = nullptr;    // kept for the same reason
    WGPUDevice device = nullptr;
    WGPUQueue queue = nullptr;        // the one queue all work is submitted to
    WGPULimits limits{};              // as the device reports them
    std::string name;                 // adapter's device name
    std::string backend;              // "Vulkan", ...
};

// The device, created on the first call; the same one for every caller. Throws the
// creation's error while no device could be made (the next call tries again).
const GpuDevice& get_device();

// Whether the device has the optional "float32-filterable" feature.
bool has_float32_filterable();

// The process-wide dispatch lock: every compute dispatch holds it from upload to
// read-back. Never taken by the device module itself.
extern std::mutex lock;

// Largest buffer a single storage binding may hold: the smaller of the device's
// storage-binding and buffer-size limits (or the test override).
std::uint64_t binding_limit();
// Tests lower the limit to force row bands; 0 removes the override.
void set_binding_limit_for_tests(std::uint64_t bytes);
// Tests make the device's limits unreadable, the last step of a device's making.
void fail_limits_read_for_tests(bool fail);

// Errors the device has reported so far, caught in error scopes or not. Once there is
// one, no buffer is kept for reuse: it might be one the device failed to make.
void count_device_error();
std::uint64_t device_errors();

// Blocks until the future has completed; RuntimeError when the wait fails.
void wait_for(WGPUFuture future);

// A WebGPU string view of a C++ string, and back. The view points into `text`, which
// must outlive the call it is handed to: a temporary string does not compile.
WGPUStringView string_view(const std::string& text);
WGPUStringView string_view(const std::string&& text) = delete;
std::string to_string(WGPUStringView view);

}  // namespace velmora::compute
