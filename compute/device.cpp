/*
 * Builds the process's single WebGPU device on first use and hands the same one to every later
 * caller. get_device runs the chain of instance, adapter, device, queue and limits under
 * init_lock, then publishes the result through an atomic pointer, so later calls take no lock.
 * Requests to Dawn are asynchronous; wait_on turns them into blocking calls whose callbacks fill a
 * result on the caller's stack. Errors that Dawn reports outside those calls are logged and
 * counted.
 */
#include "compute/device.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "misc/applog.h"
#include "misc/errors.h"

namespace velmora::compute {
namespace {

const applog::Logger logger("compute.device");

// Dawn's own feature that makes every device call safe from several threads at once.
// The GUI thread renders while workers dispatch compute; without it those calls race.
constexpr auto FEATURE_IMPLICIT_DEVICE_SYNCHRONIZATION = static_cast<WGPUFeatureName>(0x00050004);

// Dawn's chained descriptor of device toggles, which the standard header does not declare.
constexpr auto STYPE_DAWN_TOGGLES_DESCRIPTOR = static_cast<WGPUSType>(0x0005000A);
// The chain must stay the first member: Dawn receives only a pointer to it, reads sType and casts
// back to the whole struct. The order and types of the other fields are therefore fixed by Dawn's
// layout.
struct DawnTogglesDescriptor {
    WGPUChainedStruct chain;
    std::size_t enabled_toggle_count;
    const char* const* enabled_toggles;
    std::size_t disabled_toggle_count;
    const char* const* disabled_toggles;
};

// Every buffer the program maps at creation is written in full before it is unmapped:
// Dawn's zeroing of it first would only touch each of its pages twice.
const char* const ENABLED_TOGGLES[] = {"disable_lazy_clear_for_mapped_at_creation_buffer"};

const char* const NO_ADAPTER_MESSAGE =
    "No GPU adapter available. Velmora requires Metal (macOS) or DX12/Vulkan (Windows) support.";

std::atomic<const GpuDevice*> device_ptr{nullptr};
std::mutex init_lock;
// Zero means no override.
std::atomic<std::uint64_t> binding_limit_override{0};
std::atomic<bool> limits_read_fails{false};

const char* backend_name(WGPUBackendType type) {
    switch (type) {
        case WGPUBackendType_Null: return "Null";
        case WGPUBackendType_WebGPU: return "WebGPU";
        case WGPUBackendType_D3D11: return "D3D11";
        case WGPUBackendType_D3D12: return "D3D12";
        case WGPUBackendType_Metal: return "Metal";
        case WGPUBackendType_Vulkan: return "Vulkan";
        case WGPUBackendType_OpenGL: return "OpenGL";
        case WGPUBackendType_OpenGLES: return "OpenGLES";
        default: return "unknown";
    }
}

// The instance is made once, on the first call. A failed creation is remembered as null too, so
// every later call throws again rather than retrying.
WGPUInstance process_instance() {
    static WGPUInstance instance = [] {
        // Without this feature wgpuInstanceWaitAny accepts only a zero timeout, and wait_on could
        // not block.
        WGPUInstanceFeatureName timed_wait = WGPUInstanceFeatureName_TimedWaitAny;
        WGPUInstanceDescriptor desc{};
        desc.requiredFeatureCount = 1;
        desc.requiredFeatures = &timed_wait;
        return wgpuCreateInstance(&desc);
    }();
    if (!instance) throw RuntimeError("Could not create the WebGPU instance");
    return instance;
}

// Blocks without a time limit. A WaitAnyOnly callback runs inside this call, so the caller's
// result is filled in by the time it returns.
void wait_on(WGPUInstance instance, WGPUFuture future) {
    WGPUFutureWaitInfo info{future, 0};
    const WGPUWaitStatus status = wgpuInstanceWaitAny(instance, 1, &info, UINT64_MAX);
    if (status != WGPUWaitStatus_Success || !info.completed)
        throw RuntimeError("Waiting for the GPU failed (status " + std::to_string(status) + ")");
}

WGPUAdapter request_adapter(WGPUInstance instance) {
    struct Result {
        WGPURequestAdapterStatus status = WGPURequestAdapterStatus_Error;
        WGPUAdapter adapter = nullptr;
        std::string message;
    } result;
    WGPURequestAdapterOptions options{};
    options.powerPreference = WGPUPowerPreference_HighPerformance;
    WGPURequestAdapterCallbackInfo callback{};
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPURequestAdapterStatus status, WGPUAdapter adapter,
                           WGPUStringView message, void* userdata, void*) {
        auto* r = static_cast<Result*>(userdata);
        r->status = status;
        r->adapter = adapter;
        // The view is valid only during the callback, so the text is copied out.
        r->message = to_string(message);
    };
    callback.userdata1 = &result;
    try {
        wait_on(instance, wgpuInstanceRequestAdapter(instance, &options, callback));
        if (result.status != WGPURequestAdapterStatus_Success || !result.adapter)
            throw RuntimeError(result.message.empty() ? "adapter request failed" : result.message);
        // Dawn answers with its do-nothing Null backend when no real driver exists.
        WGPUAdapterInfo info{};
        // When the info cannot be read, the adapter counts as a real one and is kept.
        const bool null_backend = wgpuAdapterGetInfo(result.adapter, &info) == WGPUStatus_Success &&
                                  info.backendType == WGPUBackendType_Null;
        wgpuAdapterInfoFreeMembers(info);
        if (null_backend) {
            wgpuAdapterRelease(result.adapter);
            throw RuntimeError("only the Null backend is available");
        }
    } catch (...) {
        // Whatever went wrong, the user sees one message; the actual cause travels along as the
        // nested exception.
        throw RuntimeError(NO_ADAPTER_MESSAGE, std::current_exception());
    }
    return result.adapter;
}

WGPUDevice request_device(WGPUInstance instance, WGPUAdapter adapter) {
    WGPULimits supported{};
    if (wgpuAdapterGetLimits(adapter, &supported) != WGPUStatus_Success)
        throw RuntimeError("Could not read the GPU adapter's limits");
    WGPULimits required{};
    // Filling with 0xFF gives each 32-bit and 64-bit limit its largest value, which WebGPU reads
    // as undefined. It also fills the chain pointer with garbage, so that has to be cleared
    // straight afterwards.
    std::memset(&required, 0xFF, sizeof required);  // every limit "undefined": the default
    required.nextInChain = nullptr;
    // Limits left undefined come out at WebGPU's defaults even on a stronger adapter, so larger
    // ones must be asked for by name. Asking for more than the adapter supports would fail the
    // request, hence its own values.
    required.maxStorageBufferBindingSize = supported.maxStorageBufferBindingSize;
    required.maxBufferSize = supported.maxBufferSize;
    // The preview textures are as large as the adapter allows, not the default 8192.
    required.maxTextureDimension2D = supported.maxTextureDimension2D;
    required.maxTextureDimension3D = supported.maxTextureDimension3D;

    // Requesting a feature the adapter lacks fails the whole device request, so each one is asked
    // for only when present. Callers find out about filterable float textures through
    // has_float32_filterable.
    std::vector<WGPUFeatureName> features;
    if (wgpuAdapterHasFeature(adapter, WGPUFeatureName_Float32Filterable))
        features.push_back(WGPUFeatureName_Float32Filterable);
    if (wgpuAdapterHasFeature(adapter, FEATURE_IMPLICIT_DEVICE_SYNCHRONIZATION))
        features.push_back(FEATURE_IMPLICIT_DEVICE_SYNCHRONIZATION);

    DawnTogglesDescriptor toggles{};
    toggles.chain.sType = STYPE_DAWN_TOGGLES_DESCRIPTOR;
    toggles.enabled_toggle_count = std::size(ENABLED_TOGGLES);
    toggles.enabled_toggles = ENABLED_TOGGLES;

    WGPUDeviceDescriptor desc{};
    desc.nextInChain = &toggles.chain;
    desc.requiredFeatureCount = features.size();
    desc.requiredFeatures = features.data();
    desc.requiredLimits = &required;
    // This callback may run at any later time and on another thread, long after this function has
    // returned, so it must not use anything from this stack frame.
    desc.deviceLostCallbackInfo.mode = WGPUCallbackMode_AllowSpontaneous;
    desc.deviceLostCallbackInfo.callback = [](WGPUDevice const*, WGPUDeviceLostReason reason,
                                              WGPUStringView message, void*, void*) {
        if (reason == WGPUDeviceLostReason_Destroyed)
            logger.debug("GPU device released");
        else if (reason != WGPUDeviceLostReason_CallbackCancelled)
            logger.error("GPU device lost: %s", to_string(message).c_str());
    };
    desc.uncapturedErrorCallbackInfo.callback = [](WGPUDevice const*, WGPUErrorType type,
                                                   WGPUStringView message, void*, void*) {
        // Only errors that no error scope caught arrive here.
        count_device_error();
        logger.error("GPU error (%d): %s", static_cast<int>(type), to_string(message).c_str());
    };

    struct Result {
        WGPURequestDeviceStatus status = WGPURequestDeviceStatus_Error;
        WGPUDevice device = nullptr;
        std::string message;
    } result;
    WGPURequestDeviceCallbackInfo callback{};
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPURequestDeviceStatus status, WGPUDevice device,
                           WGPUStringView message, void* userdata, void*) {
        auto* r = static_cast<Result*>(userdata);
        r->status = status;
        r->device = device;
        r->message = to_string(message);
    };
    callback.userdata1 = &result;
    wait_on(instance, wgpuAdapterRequestDevice(adapter, &desc, callback));
    if (result.status != WGPURequestDeviceStatus_Success || !result.device)
        throw RuntimeError("GPU device request failed: " + result.message);
    return result.device;
}

// The handles of a device that was not completed, queue first: it holds the device.
void release_handles(const GpuDevice& gpu) {
    // The null checks matter because creation can fail before the device or the queue exists. The
    // instance is left alone: it belongs to the process and the next attempt uses it again.
    if (gpu.queue) wgpuQueueRelease(gpu.queue);
    if (gpu.device) wgpuDeviceRelease(gpu.device);
    if (gpu.adapter) wgpuAdapterRelease(gpu.adapter);
}

const GpuDevice* create_device() {
    auto gpu = std::make_unique<GpuDevice>();
    gpu->instance = process_instance();
    gpu->adapter = request_adapter(gpu->instance);
    // A failure from here on releases what was made: the next call starts afresh and
    // never finds a half-made device, nor leaves one behind.
    try {
        gpu->device = request_device(gpu->instance, gpu->adapter);
        gpu->queue = wgpuDeviceGetQueue(gpu->device);

        WGPUAdapterInfo info{};
        if (wgpuAdapterGetInfo(gpu->adapter, &info) == WGPUStatus_Success) {
            gpu->name = to_string(info.device);
            gpu->backend = backend_name(info.backendType);
            wgpuAdapterInfoFreeMembers(info);
        }
        if (gpu->name.empty()) gpu->name = "unknown";
        if (gpu->backend.empty()) gpu->backend = "unknown";
        logger.info("Using GPU device: %s (%s)", gpu->name.c_str(), gpu->backend.c_str());

        // The test switch enters the same failure path as a real error, at the point where all
        // handles exist and must be released.
        if (limits_read_fails || wgpuDeviceGetLimits(gpu->device, &gpu->limits) != WGPUStatus_Success)
            throw RuntimeError("Could not read the GPU device's limits");
    } catch (...) {
        release_handles(*gpu);
        throw;
    }
    logger.info("GPU limits: max-storage-buffer-binding-size=%llu, max-buffer-size=%llu",
                static_cast<unsigned long long>(gpu->limits.maxStorageBufferBindingSize),
                static_cast<unsigned long long>(gpu->limits.maxBufferSize));
    return gpu.release();  // lives until the process ends
}

}  // namespace

// get_device uses init_lock instead, so a thread already holding this mutex can still call it.
std::mutex lock;

// The second load catches a thread that waited while another created the device. If creation
// throws, the pointer stays null and the next call tries again.
const GpuDevice& get_device() {
    if (const GpuDevice* d = device_ptr.load(std::memory_order_acquire)) return *d;
    std::lock_guard<std::mutex> guard(init_lock);
    if (const GpuDevice* d = device_ptr.load(std::memory_order_acquire)) return *d;
    const GpuDevice* created = create_device();
    device_ptr.store(created, std::memory_order_release);
    return *created;
}

bool has_float32_filterable() {
    return wgpuDeviceHasFeature(get_device().device, WGPUFeatureName_Float32Filterable);
}

// A binding can be no larger than the buffer behind it, so the smaller limit counts: 4 GiB per
// binding with 2 GiB buffers gives 2 GiB. An override is returned without creating a device.
std::uint64_t binding_limit() {
    const std::uint64_t override_bytes = binding_limit_override.load();
    if (override_bytes) return override_bytes;
    const GpuDevice& gpu = get_device();
    return std::min(gpu.limits.maxStorageBufferBindingSize, gpu.limits.maxBufferSize);
}

void set_binding_limit_for_tests(std::uint64_t bytes) { binding_limit_override = bytes; }

// Takes effect only while no device exists, since the limits are read once, during creation.
void fail_limits_read_for_tests(bool fail) { limits_read_fails = fail; }

namespace {
std::atomic<std::uint64_t> errors_reported{0};
}  // namespace

void count_device_error() { ++errors_reported; }

// The count is never reset, so compare a value taken before the work with one taken after it.
std::uint64_t device_errors() { return errors_reported.load(); }

// Creates the device if there is none yet.
void wait_for(WGPUFuture future) { wait_on(get_device().instance, future); }

// The view borrows the text, which must stay alive and unchanged for as long as the view is used.
WGPUStringView string_view(const std::string& text) { return WGPUStringView{text.data(), text.size()}; }

// A length of WGPU_STRLEN marks null-terminated text; any other length is exact, and the text need
// not end in a null.
std::string to_string(WGPUStringView view) {
    if (!view.data) return {};
    if (view.length == WGPU_STRLEN) return std::string(view.data);
    return std::string(view.data, view.length);
}

}  // namespace velmora::compute
