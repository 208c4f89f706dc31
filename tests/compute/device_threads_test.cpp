// One device serves the GUI thread and the workers at once: compute dispatches (under the
// dispatch lock) run while other threads build pipelines (as the warm-up does) and upload
// textures without that lock (as a renderer on the GUI thread would).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "compute/device.h"
#include "compute/pipelines.h"
#include "tests/support/shader_dir.h"

namespace velmora::compute {
namespace {

// Dispatches come in whole groups of 64, so the last group can reach past the data; the length
// check makes those extra invocations do nothing.
const char* const DOUBLER = R"(
@group(0) @binding(0) var<storage, read> input_values: array<f32>;
@group(0) @binding(1) var<storage, read_write> output_values: array<f32>;
@compute @workgroup_size(64)
fn double_it(@builtin(global_invocation_id) id: vec3<u32>) {
    if (id.x < arrayLength(&output_values)) { output_values[id.x] = input_values[id.x] * 2.0; }
}
)";

WGPUBuffer make_buffer(const GpuDevice& gpu, std::uint64_t size, WGPUBufferUsage usage) {
    WGPUBufferDescriptor desc{};
    desc.size = size;
    desc.usage = usage;
    return wgpuDeviceCreateBuffer(gpu.device, &desc);
}

// Doubles the values on the GPU and reads them back. The dispatch lock is held from the pipeline
// lookup to the release of the buffers, so calls from several threads run one after another, while
// work that does not take the lock can overlap them.
std::vector<float> run_doubler(const std::vector<float>& values) {
    const GpuDevice& gpu = get_device();
    const std::uint64_t size = values.size() * sizeof(float);
    std::lock_guard<std::mutex> guard(compute::lock);
    WGPUComputePipeline pipeline = get_pipeline("doubler", "double_it");
    WGPUBuffer in = make_buffer(gpu, size, WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst);
    WGPUBuffer out = make_buffer(gpu, size, WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc);
    // WebGPU lets a MapRead buffer be combined only with CopyDst, so the shader cannot write into
    // it directly and the result is copied over from `out`.
    WGPUBuffer back = make_buffer(gpu, size, WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst);
    wgpuQueueWriteBuffer(gpu.queue, in, 0, values.data(), size);
    WGPUBindGroupEntry entries[2]{};
    entries[0].binding = 0;
    entries[0].buffer = in;
    entries[0].size = size;
    entries[1].binding = 1;
    entries[1].buffer = out;
    entries[1].size = size;
    WGPUBindGroupLayout layout = wgpuComputePipelineGetBindGroupLayout(pipeline, 0);
    WGPUBindGroupDescriptor bg_desc{};
    bg_desc.layout = layout;
    bg_desc.entryCount = 2;
    bg_desc.entries = entries;
    WGPUBindGroup group = wgpuDeviceCreateBindGroup(gpu.device, &bg_desc);
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    WGPUComputePassEncoder pass = wgpuCommandEncoderBeginComputePass(encoder, nullptr);
    wgpuComputePassEncoderSetPipeline(pass, pipeline);
    wgpuComputePassEncoderSetBindGroup(pass, 0, group, 0, nullptr);
    // Rounds up to whole groups: 5000 values need 79 groups, which is 5056 invocations, of which
    // the shader ignores the last 56.
    wgpuComputePassEncoderDispatchWorkgroups(pass, static_cast<std::uint32_t>((values.size() + 63) / 64), 1, 1);
    wgpuComputePassEncoderEnd(pass);
    wgpuCommandEncoderCopyBufferToBuffer(encoder, out, 0, back, 0, size);
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(gpu.queue, 1, &commands);

    // Starts as an error, so a failed mapping leaves the result all zeros and the caller's
    // comparison counts the round as wrong.
    WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
    WGPUBufferMapCallbackInfo callback{};
    // In this mode the callback runs only inside a wait on its future, so `status` may be read
    // only after wait_for returns. Since that wait happens in this function, the pointer to the
    // local stays valid.
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPUMapAsyncStatus s, WGPUStringView, void* u, void*) {
        *static_cast<WGPUMapAsyncStatus*>(u) = s;
    };
    callback.userdata1 = &status;
    wait_for(wgpuBufferMapAsync(back, WGPUMapMode_Read, 0, size, callback));
    std::vector<float> result(values.size());
    if (status == WGPUMapAsyncStatus_Success) {
        // The copy must come before the unmap, which ends the life of the mapped pointer.
        std::memcpy(result.data(), wgpuBufferGetConstMappedRange(back, 0, size), size);
        wgpuBufferUnmap(back);
    }
    wgpuCommandBufferRelease(commands);
    wgpuComputePassEncoderRelease(pass);
    wgpuCommandEncoderRelease(encoder);
    wgpuBindGroupRelease(group);
    wgpuBindGroupLayoutRelease(layout);
    for (WGPUBuffer b : {in, out, back}) {
        wgpuBufferDestroy(b);
        wgpuBufferRelease(b);
    }
    return result;
}

// Takes no lock, so its queue writes can fall between any steps of run_doubler on the same device
// and queue.
void upload_texture(const GpuDevice& gpu, int seed) {
    WGPUTextureDescriptor desc{};
    desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
    desc.dimension = WGPUTextureDimension_2D;
    desc.size = {64, 64, 1};
    desc.format = WGPUTextureFormat_RGBA8Unorm;
    desc.mipLevelCount = 1;
    desc.sampleCount = 1;
    WGPUTexture texture = wgpuDeviceCreateTexture(gpu.device, &desc);
    std::vector<std::uint8_t> pixels(64 * 64 * 4, static_cast<std::uint8_t>(seed));
    WGPUTexelCopyTextureInfo dst{};
    dst.texture = texture;
    WGPUTexelCopyBufferLayout layout{};
    layout.bytesPerRow = 64 * 4;
    layout.rowsPerImage = 64;
    // The write copies the pixels before it returns, so the local vector can go out of scope
    // straight away.
    wgpuQueueWriteTexture(gpu.queue, &dst, pixels.data(), pixels.size(), &layout, &desc.size);
    wgpuTextureDestroy(texture);
    wgpuTextureRelease(texture);
}

TEST(DeviceThreads, ComputeRunsWhileOtherThreadsBuildPipelinesAndUploadTextures) {
    testing::ScopedComputeDir dir;
    dir.copy_shipped_source("film_math");
    dir.write_source("doubler", DOUBLER);
    std::string many_entries;
    // Twelve separate entry points, e0 to e11, make each get_pipeline call below ask for a
    // pipeline not built before.
    for (int i = 0; i < 12; ++i)
        many_entries += "@compute @workgroup_size(8) fn e" + std::to_string(i) + "() {}\n";
    dir.write_source("many", many_entries);
    // Makes the device before any thread starts, so the threads compete over its use and not over
    // its creation.
    const GpuDevice& gpu = get_device();

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&wrong, t] {
            for (int round = 0; round < 12; ++round) {
                // Lengths run from 5000 to 5205 and no two rounds share one, and the values are
                // shifted by the thread number, so results mixed up between threads would show.
                std::vector<float> values(5000 + 97 * t + round);
                for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i + t);
                const auto doubled = run_doubler(values);
                // Exact comparison is sound here: these are small whole numbers, which a float
                // holds exactly even when doubled. The break makes `wrong` count failed rounds,
                // not failed values.
                for (std::size_t i = 0; i < values.size(); ++i)
                    if (doubled[i] != values[i] * 2.0f) {
                        ++wrong;
                        break;
                    }
            }
        });
    threads.emplace_back([] {
        for (int i = 0; i < 12; ++i) get_pipeline("many", "e" + std::to_string(i));
    });
    threads.emplace_back([&gpu] {
        for (int i = 0; i < 40; ++i) upload_texture(gpu, i);
    });
    // The threads hold references to `wrong` and `gpu` and use the shader directory, so all must
    // finish before this scope ends.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Twelve entry points plus the doubler, which 36 rounds share as one cached pipeline. The
    // count holds only if the cache has no other entries at this point.
    EXPECT_EQ(cached_pipeline_count(), 13u);
}

}  // namespace
}  // namespace velmora::compute
