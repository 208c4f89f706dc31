/*
 * Turns one kernel call into a complete GPU round trip, from float spans in memory to float spans
 * in memory. Checks that need no device come first. Then, under compute::lock, the shared uniform
 * buffer is rewritten, fresh storage buffers are filled and bound, the dispatch and a copy of its
 * result are submitted, and the copy is mapped and read. Larger images are cut into bands of rows,
 * and each band makes that round trip by itself, so the lock is free between bands. A separate
 * mutex guards the test observer, and an atomic counter tracks live storage buffers.
 */
#include "compute/dispatch.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "compute/cancel.h"
#include "compute/device.h"
#include "compute/gpu_objects.h"
#include "compute/image_buffer.h"
#include "compute/pipelines.h"
#include "misc/applog.h"
#include "misc/errors.h"

namespace velmora::compute::kernels {
namespace {

const applog::Logger logger("compute.kernels");

// Made by the first dispatch and kept for the life of the process; only touched with
// compute::lock held.
WGPUBuffer uniform_buffer = nullptr;

// Guards `observer` alone and is separate from compute::lock, since the observer is called before
// a dispatch takes that lock.
std::mutex observer_mutex;
std::function<void(const DispatchRecord&)> observer;
// Atomic because it can be read without compute::lock while another thread's dispatch is adding or
// destroying buffers.
std::atomic<std::int64_t> live_storage_buffers{0};

// Storage buffers of one dispatch, destroyed together whatever happens.
class StorageBuffers {
public:
    StorageBuffers() = default;
    // A copy would hold the same handles and destroy them a second time.
    StorageBuffers(const StorageBuffers&) = delete;
    StorageBuffers& operator=(const StorageBuffers&) = delete;
    ~StorageBuffers() {
        for (WGPUBuffer buffer : buffers_) {
            // Destroying gives the GPU memory back without waiting for the last reference, which a
            // bind group may still hold; the release then drops this list's own reference.
            wgpuBufferDestroy(buffer);
            wgpuBufferRelease(buffer);
            --live_storage_buffers;
        }
    }
    // Takes ownership, so the caller must not release the buffer. It must not be null either: the
    // destructor passes each handle on unchecked.
    WGPUBuffer add(WGPUBuffer buffer) {
        buffers_.push_back(buffer);
        ++live_storage_buffers;
        return buffer;
    }

private:
    std::vector<WGPUBuffer> buffers_;
};

// A temporary buffer destroyed at the end of its scope.
struct ScopedBuffer {
    WGPUBuffer buffer = nullptr;
    explicit ScopedBuffer(WGPUBuffer b) : buffer(b) {}
    ScopedBuffer(const ScopedBuffer&) = delete;
    ScopedBuffer& operator=(const ScopedBuffer&) = delete;
    ~ScopedBuffer() {
        // Null is accepted here, so a creation result can be wrapped first and tested afterwards.
        if (!buffer) return;
        wgpuBufferDestroy(buffer);
        wgpuBufferRelease(buffer);
    }
};

// Rounds up to a multiple of 4, which WebGPU demands of a buffer mapped at creation: 5 becomes (5
// + 3) / 4 * 4 = 8, and 8 stays 8. Float data already has such a size.
std::uint64_t round_up_4(std::uint64_t bytes) { return (bytes + 3) / 4 * 4; }

// Call with compute::lock held, since the cached handle has no other guard. The handle is stored
// after the error check, so a failed creation leaves it null and the next call tries again.
WGPUBuffer get_uniform_buffer(const GpuDevice& gpu) {
    if (uniform_buffer) return uniform_buffer;
    // Scopes of its own, because run() calls this before it opens the scopes of the dispatch.
    ErrorScopes scopes(gpu.device);
    WGPUBufferDescriptor desc{};
    desc.label = WGPUStringView{"velmora uniform", WGPU_STRLEN};  // a literal lives on
    desc.usage = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
    desc.size = UNIFORM_SIZE;
    WGPUBuffer buffer = wgpuDeviceCreateBuffer(gpu.device, &desc);
    const std::string errors = scopes.pop();
    if (!buffer || !errors.empty()) {
        if (buffer) wgpuBufferRelease(buffer);
        throw RuntimeError("Could not create the GPU uniform buffer: " + errors);
    }
    uniform_buffer = buffer;
    return uniform_buffer;
}

// Returns the buffer still mapped and unfilled; fill_and_unmap must follow before a submission
// uses it. Splitting the two lets the caller hand over ownership in between.
WGPUBuffer create_input(const GpuDevice& gpu, std::span<const float> data) {
    const std::uint64_t bytes = data.size_bytes();
    WGPUBufferDescriptor desc{};
    // Storage is enough: mapping at creation needs neither MapWrite nor CopyDst.
    desc.usage = WGPUBufferUsage_Storage;
    desc.size = round_up_4(bytes);
    desc.mappedAtCreation = true;
    WGPUBuffer buffer = wgpuDeviceCreateBuffer(gpu.device, &desc);
    if (!buffer) throw RuntimeError("Could not create a GPU buffer of " + std::to_string(bytes) + " bytes");
    return buffer;
}

void fill_and_unmap(WGPUBuffer buffer, std::span<const float> data) {
    void* const mapped = wgpuBufferGetMappedRange(buffer, 0, data.size_bytes());
    if (mapped) copy_on_all_cores(mapped, data.data(), data.size_bytes());
    // Unmapped on failure too, before the throw. A buffer that is still mapped cannot be used in a
    // submission.
    wgpuBufferUnmap(buffer);
    if (!mapped)
        throw RuntimeError("Could not upload " + std::to_string(data.size_bytes()) +
                           " bytes to the GPU");
}

std::string where(const std::string& file, const std::string& entry) {
    return file + "." + entry;
}

// Steps of one dispatch after the uniform write: buffers, bind group, dispatch and the
// read-back into `output`. Buffers go to `storage`; device errors are popped from
// `scopes` before anything is copied out, so a failed dispatch leaves `output` as it was.
void dispatch_and_read(const GpuDevice& gpu, WGPUComputePipeline pipeline, WGPUBuffer uniforms,
                       std::span<const std::span<const float>> inputs, std::span<float> output,
                       Grid groups, StorageBuffers& storage, ErrorScopes& scopes,
                       const std::string& what) {
    const std::uint64_t output_bytes = output.size_bytes();
    std::vector<WGPUBindGroupEntry> entries;
    WGPUBindGroupEntry uniform_entry{};
    uniform_entry.binding = 0;
    uniform_entry.buffer = uniforms;
    uniform_entry.offset = 0;
    uniform_entry.size = UNIFORM_SIZE;
    entries.push_back(uniform_entry);

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Registered before it is filled, so that a throw from the upload still gets the buffer
        // destroyed.
        WGPUBuffer buffer = storage.add(create_input(gpu, inputs[i]));
        fill_and_unmap(buffer, inputs[i]);
        WGPUBindGroupEntry e{};
        // Binding 0 is the uniform block, so input i sits at i + 1 and the output follows the last
        // one: two inputs take 1 and 2, the output 3.
        e.binding = static_cast<std::uint32_t>(i + 1);
        e.buffer = buffer;
        e.offset = 0;
        e.size = WGPU_WHOLE_SIZE;
        entries.push_back(e);
    }

    WGPUBufferDescriptor out_desc{};
    // WebGPU lets MapRead be combined with CopyDst alone, so a storage buffer cannot be mapped for
    // reading; CopySrc allows the copy into the staging buffer instead.
    out_desc.usage = WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc;
    out_desc.size = output_bytes;
    WGPUBuffer out_buffer = wgpuDeviceCreateBuffer(gpu.device, &out_desc);
    if (!out_buffer)
        throw RuntimeError("Could not create a GPU buffer of " + std::to_string(output_bytes) +
                           " bytes");
    storage.add(out_buffer);
    WGPUBindGroupEntry out_entry{};
    out_entry.binding = static_cast<std::uint32_t>(inputs.size() + 1);
    out_entry.buffer = out_buffer;
    out_entry.offset = 0;
    out_entry.size = WGPU_WHOLE_SIZE;
    entries.push_back(out_entry);

    // The layout is taken from the pipeline itself, so the entries above must agree with the
    // bindings its shader has.
    BindGroupLayout layout(wgpuComputePipelineGetBindGroupLayout(pipeline, 0));
    WGPUBindGroupDescriptor bind_desc{};
    bind_desc.layout = layout.get();
    bind_desc.entryCount = entries.size();
    bind_desc.entries = entries.data();
    BindGroup bind_group(wgpuDeviceCreateBindGroup(gpu.device, &bind_desc));

    {
        CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device, nullptr));
        {
            ComputePass pass(wgpuCommandEncoderBeginComputePass(encoder.get(), nullptr));
            wgpuComputePassEncoderSetPipeline(pass.get(), pipeline);
            wgpuComputePassEncoderSetBindGroup(pass.get(), 0, bind_group.get(), 0, nullptr);
            wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups.width, groups.height, 1);
            // The pass has to end before its encoder can be finished and submitted.
            wgpuComputePassEncoderEnd(pass.get());
        }
        submit(encoder);
    }

    // Read-back through a mappable copy, submitted after the dispatch on the same queue.
    ScopedBuffer staging(create_read_back_buffer(gpu.device, output_bytes));
    if (!staging.buffer)
        throw RuntimeError("Could not create a GPU read-back buffer of " +
                           std::to_string(output_bytes) + " bytes");
    {
        CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device, nullptr));
        wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), out_buffer, 0, staging.buffer, 0,
                                             output_bytes);
        submit(encoder);
    }

    // A failed mapping is not thrown at once: the outcome is kept until the device errors are
    // popped, as those name the cause.
    const MapOutcome mapped = map_for_reading(staging.buffer, output_bytes);

    // Errors are collected before anything is copied out, so a failed dispatch leaves
    // the caller's output untouched.
    const std::string errors = scopes.pop();
    if (!errors.empty())
        throw RuntimeError("GPU error in " + what + ": " + errors);
    if (mapped.status != WGPUMapAsyncStatus_Success)
        throw RuntimeError("Could not read back the result of " + what + ": " +
                           mapped.message);
    const void* const values = wgpuBufferGetConstMappedRange(staging.buffer, 0, output_bytes);
    if (values) copy_on_all_cores(output.data(), values, output_bytes);
    // Comes after the copy, because unmapping invalidates `values`, and before the null check, so
    // both outcomes unmap.
    wgpuBufferUnmap(staging.buffer);
    if (!values) throw RuntimeError("Could not read back the result of " + what);
}

}  // namespace

// The caller must hold compute::lock through its own write and submission, because the next run()
// overwrites the whole buffer.
WGPUBuffer shared_uniform_buffer(const GpuDevice& gpu) { return get_uniform_buffer(gpu); }

void observe_dispatch(const DispatchRecord& record) {
    // Held during the call as well, so replacing the observer waits for a call in progress, and an
    // observer must not replace itself.
    std::lock_guard<std::mutex> guard(observer_mutex);
    if (observer) observer(record);
}

void count_storage_buffers(std::int64_t change) { live_storage_buffers += change; }

// A 1920 x 1080 grid gives 120 x 68 groups: 1080 / 16 is 67.5, so the last row of groups reaches 8
// cells past the grid. A side of 0 gives 0 groups.
Grid workgroups_for(Grid grid) {
    return Grid{(grid.width + WORKGROUP_SIDE - 1) / WORKGROUP_SIDE,
                (grid.height + WORKGROUP_SIDE - 1) / WORKGROUP_SIDE};
}

std::vector<Band> plan_bands(std::int64_t height, std::uint64_t row_bytes,
                             std::uint64_t image_bytes, std::uint64_t output_bytes,
                             std::uint64_t limit) {
    // The row_bytes test also keeps the division below from dividing by zero.
    if ((image_bytes <= limit && output_bytes <= limit) || row_bytes == 0)
        return {Band{0, height}};
    // At least one row, or the loop would never advance. A single row above the limit therefore
    // still becomes a band; the limit is not enforced here. With rows of 72000 bytes and a limit
    // of 268435456, a band has 3728 rows, and a height of 10000 gives bands of 3728, 3728 and
    // 2544.
    const auto band_rows =
        static_cast<std::int64_t>(std::max<std::uint64_t>(1, limit / row_bytes));
    std::vector<Band> bands;
    for (std::int64_t start = 0; start < height; start += band_rows)
        bands.push_back(Band{start, std::min(band_rows, height - start)});
    return bands;
}

std::uint64_t band_limit() { return std::min<std::uint64_t>(binding_limit(), EXPORT_BAND_BYTES); }

std::uint64_t small_band_limit() { return std::min<std::uint64_t>(binding_limit(), SMALL_BAND_BYTES); }

void run(const std::string& file, const std::string& entry, const UniformBlock& uniform,
         std::span<const std::span<const float>> inputs, std::span<float> output, Grid grid) {
    if (uniform.size() > UNIFORM_SIZE)
        throw ValueError("uniform block of " + std::to_string(uniform.size()) +
                         " bytes exceeds " + std::to_string(UNIFORM_SIZE));
    // Precedes the cancel check, so an empty dispatch returns quietly even on a cancelled thread.
    // An oversized uniform block is refused before either.
    if (grid.width == 0 || grid.height == 0 || output.empty()) return;
    throw_if_cancelled();

    // Zero-filled to the full size so that no bytes of an earlier dispatch's longer block remain
    // in the shared buffer.
    UniformBlock block(UNIFORM_SIZE, 0);
    std::copy(uniform.begin(), uniform.end(), block.begin());
    const Grid groups = workgroups_for(grid);
    {
        DispatchRecord record{file, entry, block, {}, output.size_bytes(), grid, groups};
        for (const auto& input : inputs) record.input_bytes.push_back(input.size_bytes());
        observe_dispatch(record);
    }

    const GpuDevice& gpu = get_device();
    std::lock_guard<std::mutex> guard(lock);
    WGPUComputePipeline pipeline = get_pipeline(file, entry);
    WGPUBuffer uniforms = get_uniform_buffer(gpu);

    // Declared after the lock guard and before the scopes: destruction runs in reverse, so the
    // scopes close first, then the buffers go, and the lock is released last.
    StorageBuffers storage;
    ErrorScopes scopes(gpu.device);
    try {
        // A queue write takes effect before later submissions on that queue. Holding the lock from
        // here through the submission keeps another thread's uniforms from slipping in between.
        wgpuQueueWriteBuffer(gpu.queue, uniforms, 0, block.data(), block.size());
        dispatch_and_read(gpu, pipeline, uniforms, inputs, output, groups, storage, scopes,
                          where(file, entry));
    } catch (const Error&) {
        // A device error explains a failed call better than the call's own symptom.
        const std::string errors = scopes.pop();
        // The caught exception is passed along as the cause; with no device error to report it is
        // rethrown unchanged.
        if (!errors.empty())
            throw RuntimeError("GPU error in " + where(file, entry) + ": " + errors,
                               std::current_exception());
        throw;
    }
}

// Each band is a full run() with its own lock, cancel check and buffers, so another thread's
// dispatch may run between two bands, and a cancel can leave the output partly written.
void run_row_chunked(const std::string& file, const std::string& entry,
                     const std::function<UniformBlock(std::int64_t rows)>& make_uniform,
                     const cv::Mat& image, cv::Mat& output) {
    const ImageDims dims = image_dims(image);
    if (!is_normal_form(image) || !is_normal_form(output))
        throw ValueError("row-banded kernels need contiguous float32 buffers");
    const auto out_elements = static_cast<std::int64_t>(output.total() * output.channels());
    // A Mat without dimensions has no size[0] to read and counts as 0 rows.
    const std::int64_t out_rows = output.dims > 0 ? output.size[0] : 0;
    if (out_rows != dims.height)
        throw ValueError("output has " + std::to_string(out_rows) + " rows, image has " +
                         std::to_string(dims.height));
    const std::int64_t row_elements = dims.width * dims.channels;
    const std::int64_t out_row_elements = dims.height > 0 ? out_elements / dims.height : 0;
    // Bands are sized from the input's row bytes, so a larger output row could push an output band
    // over the limit. Smaller ones, such as one channel from three, are fine.
    if (out_row_elements > row_elements)
        throw ValueError("output rows are larger than the image's");

    const std::vector<Band> bands =
        plan_bands(dims.height, static_cast<std::uint64_t>(row_elements) * sizeof(float),
                   byte_size(image), byte_size(output), band_limit());
    if (bands.size() > 1)
        logger.debug("Running %s in %zu bands of up to %lld rows", where(file, entry).c_str(),
                     bands.size(), static_cast<long long>(bands.front().rows));

    const float* in = image.ptr<float>();
    float* out = output.ptr<float>();
    for (const Band& band : bands) {
        const UniformBlock block = make_uniform(band.rows);
        // Plain pointer arithmetic, valid because both buffers were checked to be contiguous.
        // Input and output advance by their own row lengths: at row 3728 of a 6000-wide image,
        // three input channels start at element 67104000 and one output channel at 22368000.
        const std::span<const float> input(in + band.start * row_elements,
                                           static_cast<std::size_t>(band.rows * row_elements));
        const std::span<const float> inputs[] = {input};
        // The grid counts pixels, not floats: one invocation per column and row of the band,
        // whatever the channel count.
        run(file, entry, block, inputs,
            std::span<float>(out + band.start * out_row_elements,
                             static_cast<std::size_t>(band.rows * out_row_elements)),
            Grid{static_cast<std::uint32_t>(dims.width), static_cast<std::uint32_t>(band.rows)});
    }
}

void check_gather_limit(std::initializer_list<std::uint64_t> byte_sizes) {
    const std::uint64_t limit = binding_limit();
    for (const std::uint64_t bytes : byte_sizes) {
        // A size equal to the limit passes; the first one above it is the one the message names.
        if (bytes > limit)
            throw RuntimeError("Image buffer (" + std::to_string(bytes) +
                               " bytes) exceeds the GPU binding limit (" + std::to_string(limit) +
                               " bytes) for this operation \u2014 reduce export resolution.");
    }
}

void refuse_over_limit(std::uint64_t whole_bytes) {
    check_gather_limit({whole_bytes});
    // Reached when the size does fit after all, which means the caller broke its precondition; it
    // also keeps the [[noreturn]] promise.
    throw RuntimeError("a band was planned for a buffer within the binding limit");
}

void set_dispatch_observer_for_tests(std::function<void(const DispatchRecord&)> fn) {
    std::lock_guard<std::mutex> guard(observer_mutex);
    observer = std::move(fn);
}

std::int64_t live_storage_buffers_for_tests() { return live_storage_buffers.load(); }

}  // namespace velmora::compute::kernels
