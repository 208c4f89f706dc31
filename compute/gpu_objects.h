// Small tools shared by every module that talks to the device: owning handles, error
// scopes that turn device errors into messages, and a blocking buffer map.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "compute/device.h"
#include "compute/dispatch.h"
#include "compute/webgpu_api.h"

namespace velmora::compute {

// Owns one reference to a WebGPU object and releases it at the end of its life.
template <typename T, void (*Release)(T)>
class Owned {
public:
    Owned() = default;
    explicit Owned(T handle) : handle_(handle) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    ~Owned() { reset(); }

    T get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset(T handle = nullptr) {
        if (handle_) Release(handle_);
        handle_ = handle;
    }

private:
    T handle_ = nullptr;
};

using BindGroup = Owned<WGPUBindGroup, wgpuBindGroupRelease>;
using BindGroupLayout = Owned<WGPUBindGroupLayout, wgpuBindGroupLayoutRelease>;
using Buffer = Owned<WGPUBuffer, wgpuBufferRelease>;
using CommandBuffer = Owned<WGPUCommandBuffer, wgpuCommandBufferRelease>;
using CommandEncoder = Owned<WGPUCommandEncoder, wgpuCommandEncoderRelease>;
using ComputePass = Owned<WGPUComputePassEncoder, wgpuComputePassEncoderRelease>;
using RenderPass = Owned<WGPURenderPassEncoder, wgpuRenderPassEncoderRelease>;
using RenderPipeline = Owned<WGPURenderPipeline, wgpuRenderPipelineRelease>;
using Sampler = Owned<WGPUSampler, wgpuSamplerRelease>;
using ShaderModule = Owned<WGPUShaderModule, wgpuShaderModuleRelease>;
using Texture = Owned<WGPUTexture, wgpuTextureRelease>;
using TextureView = Owned<WGPUTextureView, wgpuTextureViewRelease>;

// Device errors are reported through error scopes, not as call results: every call
// between construction and pop() has its errors collected.
class ErrorScopes {
public:
    explicit ErrorScopes(WGPUDevice device);
    ErrorScopes(const ErrorScopes&) = delete;
    ErrorScopes& operator=(const ErrorScopes&) = delete;
    ~ErrorScopes();

    // The errors caught since the push, joined; empty when there were none.
    std::string pop();
    // pop(), throwing RuntimeError "GPU error in <what>: ..." when anything was caught.
    void pop_or_throw(const std::string& what);

private:
    WGPUDevice device_;
    int depth_ = 0;
};

// Maps `size` bytes of a MapRead buffer and waits for the answer; the status and the
// device's message.
struct MapOutcome {
    WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
    std::string message;
};
MapOutcome map_for_reading(WGPUBuffer buffer, std::size_t size);

// A MapRead | CopyDst buffer of `bytes` to read results back through, or nullptr when
// none can be made. Its pages are brought in on all cores first: the copy into it runs
// on the GPU's one queue thread, which would otherwise fault in every page alone.
WGPUBuffer create_read_back_buffer(WGPUDevice device, std::uint64_t bytes);

// Submits one finished command encoder to the device's queue.
void submit(CommandEncoder& encoder);

namespace kernels {

// The one uniform buffer every dispatch writes its block into (made on first use).
// Call with compute::lock held.
WGPUBuffer shared_uniform_buffer(const GpuDevice& gpu);

// Hands a dispatch about to reach the device to the test observer, if one is set.
void observe_dispatch(const DispatchRecord& record);

// Storage buffers made (positive) or destroyed (negative) outside the dispatch layer, so
// that live_storage_buffers_for_tests counts every one.
void count_storage_buffers(std::int64_t change);

}  // namespace kernels

}  // namespace velmora::compute
