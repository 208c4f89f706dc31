/*
 * Implements the error scopes, read-back buffers, blocking map and submission used around device
 * calls. WebGPU answers error and map requests through callbacks, so both waits here hand a local
 * variable to the callback and block in `wait_for` until it is filled.
 */
#include "compute/gpu_objects.h"

#include "compute/device.h"
#include "compute/image_buffer.h"
#include "misc/errors.h"

namespace velmora::compute {

ErrorScopes::ErrorScopes(WGPUDevice device) : device_(device) {
    // Scopes form a stack, so `pop` receives the answers in reverse order, the internal filter
    // first.
    for (WGPUErrorFilter filter :
         {WGPUErrorFilter_Validation, WGPUErrorFilter_OutOfMemory, WGPUErrorFilter_Internal}) {
        wgpuDevicePushErrorScope(device_, filter);
        ++depth_;
    }
}

ErrorScopes::~ErrorScopes() {
    // An exception leaving a destructor would end the program; errors found only here are dropped.
    try {
        pop();
    } catch (...) {
    }
}

std::string ErrorScopes::pop() {
    std::string errors;
    while (depth_ > 0) {
        // Lowered before the pop, so a throw below cannot make the destructor pop the same scope
        // again.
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
    // Counts once per `pop`, however many scopes reported.
    if (!errors.empty()) count_device_error();
    return errors;
}

void ErrorScopes::pop_or_throw(const std::string& what) {
    const std::string errors = pop();
    if (!errors.empty()) throw RuntimeError("GPU error in " + what + ": " + errors);
}

WGPUBuffer create_read_back_buffer(WGPUDevice device, std::uint64_t bytes) {
    WGPUBufferDescriptor desc{};
    desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    desc.size = bytes;
    // Mapping at creation is what lets the CPU write to the pages; the buffer must be unmapped
    // before the GPU may copy into it.
    desc.mappedAtCreation = true;
    WGPUBuffer buffer = wgpuDeviceCreateBuffer(device, &desc);
    if (!buffer) return nullptr;
    if (void* memory = wgpuBufferGetMappedRange(buffer, 0, bytes)) zero_on_all_cores(memory, bytes);
    wgpuBufferUnmap(buffer);
    return buffer;
}

MapOutcome map_for_reading(WGPUBuffer buffer, std::size_t size) {
    // Starts as an error, so an unanswered request does not read as success.
    MapOutcome outcome;
    WGPUBufferMapCallbackInfo callback{};
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPUMapAsyncStatus status, WGPUStringView message, void* userdata,
                           void*) {
        auto* r = static_cast<MapOutcome*>(userdata);
        r->status = status;
        r->message = to_string(message);
    };
    callback.userdata1 = &outcome;
    wait_for(wgpuBufferMapAsync(buffer, WGPUMapMode_Read, 0, size, callback));
    return outcome;
}

void submit(CommandEncoder& encoder) {
    CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer list[] = {commands.get()};
    wgpuQueueSubmit(get_device().queue, 1, list);
}

}  // namespace velmora::compute
