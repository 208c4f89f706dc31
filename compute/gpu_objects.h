// Owning handles of WebGPU objects and the collection of device errors, for the code
// that dispatches compute work (the dispatch layer and images kept on the device), and
// the shared state of that work.
#pragma once

#include <cstdint>
#include <string>

#include "compute/device.h"
#include "compute/dispatch.h"
#include "compute/webgpu_api.h"

namespace velmora::compute::kernels {

template <typename T, void (*Release)(T)>
struct Owned {
    T handle = nullptr;
    Owned() = default;
    explicit Owned(T h) : handle(h) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (handle) Release(handle);
    }
    T get() const { return handle; }
};

using BindGroup = Owned<WGPUBindGroup, wgpuBindGroupRelease>;
using BindGroupLayout = Owned<WGPUBindGroupLayout, wgpuBindGroupLayoutRelease>;
using CommandEncoder = Owned<WGPUCommandEncoder, wgpuCommandEncoderRelease>;
using CommandBuffer = Owned<WGPUCommandBuffer, wgpuCommandBufferRelease>;
using ComputePass = Owned<WGPUComputePassEncoder, wgpuComputePassEncoderRelease>;

// Device errors are reported through error scopes, not as call results: every call
// between push and pop has its errors collected here.
class ErrorScopes {
public:
    explicit ErrorScopes(WGPUDevice device) : device_(device) {
        for (WGPUErrorFilter filter : {WGPUErrorFilter_Validation, WGPUErrorFilter_OutOfMemory,
                                       WGPUErrorFilter_Internal}) {
            wgpuDevicePushErrorScope(device_, filter);
            ++depth_;
        }
    }
    ErrorScopes(const ErrorScopes&) = delete;
    ErrorScopes& operator=(const ErrorScopes&) = delete;
    ~ErrorScopes() {
        try {
            pop();
        } catch (...) {
        }
    }

    // The errors caught since the push, joined; empty when there were none.
    std::string pop() {
        std::string errors;
        while (depth_ > 0) {
            --depth_;
            WGPUPopErrorScopeCallbackInfo callback{};
            callback.mode = WGPUCallbackMode_WaitAnyOnly;
            callback.callback = [](WGPUPopErrorScopeStatus status, WGPUErrorType type,
                                   WGPUStringView message, void* userdata, void*) {
                auto* out = static_cast<std::string*>(userdata);
                if (status != WGPUPopErrorScopeStatus_Success || type == WGPUErrorType_NoError)
                    return;
                if (!out->empty()) *out += "; ";
                *out += to_string(message);
            };
            callback.userdata1 = &errors;
            wait_for(wgpuDevicePopErrorScope(device_, callback));
        }
        return errors;
    }

private:
    WGPUDevice device_;
    int depth_ = 0;
};

// The one uniform buffer every dispatch writes its block into (made on first use).
// Call with compute::lock held.
WGPUBuffer shared_uniform_buffer(const GpuDevice& gpu);

// Hands a dispatch about to reach the device to the test observer, if one is set.
void observe_dispatch(const DispatchRecord& record);

// Storage buffers made (positive) or destroyed (negative) outside the dispatch layer, so
// that live_storage_buffers_for_tests counts every one.
void count_storage_buffers(std::int64_t change);

}  // namespace velmora::compute::kernels
