/*
 * Holds a float image on the GPU as horizontal bands of rows, each in its own storage buffer, and
 * runs compute passes over it band by band. Rows reach the device through a mappable upload buffer
 * and come back through a read-back buffer. In-place passes write into a spare buffer that then
 * trades places with the band, while a reduction fills a new image from scratch buffers. Work on
 * the device takes the process-wide lock per band or step, so other threads can get in between,
 * and cancellation is checked before each one. Buffers that are let go return to size-limited
 * pools shared by all images.
 */
#include "compute/device_image.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "compute/cancel.h"
#include "compute/device.h"
#include "compute/dispatch.h"
#include "compute/gpu_objects.h"
#include "compute/image_buffer.h"
#include "compute/pipelines.h"
#include "compute/resample_plan.h"
#include "compute/uniforms.h"
#include "misc/errors.h"
#include "misc/memory.h"

namespace velmora::compute {
namespace {

using kernels::Grid;
using kernels::UNIFORM_SIZE;
using kernels::UniformBlock;

// Copying is allowed both ways because a band is the target of an upload and the source of a
// read-back or a gather. create_buffer compares against this exact value before it takes from
// storage_pool, so what goes into that pool must have this usage.
constexpr WGPUBufferUsage STORAGE_USAGE =
    WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;

// Buffers let go of by one image, kept for the next. A new buffer's pages are first
// touched on the device's single queue thread, one at a time (and zeroed there first, as
// WebGPU wants a new buffer to read as zeros), or, mappable, by the host as it writes or
// reads them; a kept one has its pages, and every binding and copy names the bytes it
// uses, so a larger buffer serves as well. Each pool keeps at most its bytes, for the
// life of the device. Call with compute::lock held.
class BufferPool {
public:
    explicit BufferPool(std::uint64_t most_bytes) : most_bytes_(most_bytes) {}

    // The smallest kept buffer of at least `bytes`, or none.
    WGPUBuffer take(std::uint64_t bytes) {
        // While the error count is above zero, take empties the pool and keep refuses, so each
        // request ends in a newly created buffer.
        if (device_errors() > 0) drain();
        // With buffers of 4, 16 and 64 MiB kept, a request for 10 MiB gets the 16 MiB one. There
        // is no upper bound on the surplus, so a small request can take a large buffer.
        const auto it = kept_.lower_bound(bytes);
        if (it == kept_.end()) return nullptr;
        WGPUBuffer buffer = it->second;
        // Subtracts the buffer's own size, not the size asked for, so that total_ stays the sum of
        // the keys in kept_.
        total_ -= it->first;
        kept_.erase(it);
        return buffer;
    }

    // Keeps `buffer` when it fits, else leaves it to the caller.
    bool keep(WGPUBuffer buffer) {
        // Asks the buffer for its size, since one that came from the pool may be larger than its
        // last user requested.
        const std::uint64_t bytes = wgpuBufferGetSize(buffer);
        // Filling the pool exactly is allowed: with 150 of 160 MiB kept, a 10 MiB buffer is taken
        // in and an 11 MiB one refused.
        if (device_errors() > 0 || total_ + bytes > most_bytes_) return false;
        kept_.emplace(bytes, buffer);
        total_ += bytes;
        return true;
    }

private:
    void drain() {
        for (auto& [bytes, buffer] : kept_) {
            wgpuBufferDestroy(buffer);
            wgpuBufferRelease(buffer);
        }
        kept_.clear();
        total_ = 0;
    }

    const std::uint64_t most_bytes_;
    // A multimap, because the bands of one image are created with equal sizes and their keys
    // repeat.
    std::multimap<std::uint64_t, WGPUBuffer> kept_;  // by size
    std::uint64_t total_ = 0;
};

// The images' bands; the mappable band an image's rows are written into; the one they
// are read back through.
BufferPool storage_pool(160ull << 20);
BufferPool upload_pool(64ull << 20);
BufferPool read_back_pool(64ull << 20);

// A buffer of the road; call with compute::lock held.
WGPUBuffer create_buffer(const GpuDevice& gpu, std::uint64_t bytes, WGPUBufferUsage usage,
                         bool mapped) {
    // A kept buffer still holds its former values and may be larger than `bytes`. Callers must
    // therefore write the bytes they later read, and bind or copy by the size they use, not by the
    // buffer's size.
    if (usage == STORAGE_USAGE && !mapped) {
        if (WGPUBuffer kept = storage_pool.take(bytes)) {
            // The count covers storage buffers in use, not those resting in the pool: taking one
            // adds it here and destroy_buffer subtracts it, whether the buffer is then kept or
            // destroyed.
            kernels::count_storage_buffers(1);
            return kept;
        }
    }
    WGPUBufferDescriptor desc{};
    desc.usage = usage;
    desc.size = bytes;
    desc.mappedAtCreation = mapped;
    WGPUBuffer buffer = wgpuDeviceCreateBuffer(gpu.device, &desc);
    if (!buffer)
        throw RuntimeError("Could not create a GPU buffer of " + std::to_string(bytes) + " bytes");
    // Balanced by the decrement in destroy_buffer, which looks at the pool and not at the usage. A
    // storage buffer must therefore be let go with storage_pool, or the count stays too high.
    if (usage & WGPUBufferUsage_Storage) kernels::count_storage_buffers(1);
    return buffer;
}

// Lets go of a buffer of the road (into `pool` when it has room); call with
// compute::lock held.
void destroy_buffer(WGPUBuffer& buffer, BufferPool* pool) {
    // A null buffer is skipped and the caller's pointer is cleared at the end, so cleanup code can
    // pass buffers that were never made or have already gone. A buffer must be unmapped before it
    // goes into a pool, because the next user maps it again.
    if (!buffer) return;
    if (!pool || !pool->keep(buffer)) {
        wgpuBufferDestroy(buffer);
        wgpuBufferRelease(buffer);
    }
    if (pool == &storage_pool) kernels::count_storage_buffers(-1);
    buffer = nullptr;
}

// `bytes` is the size in use, which keeps the surplus of a larger pooled buffer out of the
// shader's view. A non-zero `offset` must be a multiple of the device's
// minStorageBufferOffsetAlignment.
WGPUBindGroupEntry storage_entry(std::uint32_t binding, WGPUBuffer buffer, std::uint64_t bytes,
                                 std::uint64_t offset = 0) {
    WGPUBindGroupEntry e{};
    e.binding = binding;
    e.buffer = buffer;
    e.offset = offset;
    e.size = bytes;
    return e;
}

// One dispatch of `pipeline` with the uniform buffer at binding 0, `input` at 1 and
// `output` at 2, recorded into `encoder`.
void record_dispatch(const GpuDevice& gpu, WGPUCommandEncoder encoder,
                     WGPUComputePipeline pipeline, WGPUBuffer uniforms,
                     WGPUBindGroupEntry input, WGPUBindGroupEntry output, Grid groups) {
    WGPUBindGroupEntry entries[3]{};
    entries[0].binding = 0;
    entries[0].buffer = uniforms;
    entries[0].offset = 0;
    entries[0].size = UNIFORM_SIZE;
    entries[1] = input;
    entries[2] = output;
    // The layout comes from the pipeline itself, so the shader has to declare exactly these three
    // bindings in group 0.
    BindGroupLayout layout(wgpuComputePipelineGetBindGroupLayout(pipeline, 0));
    WGPUBindGroupDescriptor bind_desc{};
    bind_desc.layout = layout.get();
    bind_desc.entryCount = 3;
    bind_desc.entries = entries;
    BindGroup bind_group(wgpuDeviceCreateBindGroup(gpu.device, &bind_desc));
    ComputePass pass(wgpuCommandEncoderBeginComputePass(encoder, nullptr));
    wgpuComputePassEncoderSetPipeline(pass.get(), pipeline);
    wgpuComputePassEncoderSetBindGroup(pass.get(), 0, bind_group.get(), 0, nullptr);
    wgpuComputePassEncoderDispatchWorkgroups(pass.get(), groups.width, groups.height, 1);
    // An encoder accepts no other commands while a pass is open. Ending it here lets the caller
    // add copies after the dispatch, as reduce does.
    wgpuComputePassEncoderEnd(pass.get());
}

// Maps `bytes` of a mappable buffer and waits for it; call with compute::lock held.
void map_buffer(WGPUBuffer buffer, WGPUMapMode mode, std::uint64_t bytes) {
    struct MapResult {
        // Starts as an error, so that anything but a reported success makes the check after the
        // wait throw.
        WGPUMapAsyncStatus status = WGPUMapAsyncStatus_Error;
        std::string message;
    } mapped;
    WGPUBufferMapCallbackInfo callback{};
    // In this mode the callback fires only inside a wait on the future, so it can write into the
    // local `mapped` through userdata1.
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPUMapAsyncStatus status, WGPUStringView message, void* userdata,
                           void*) {
        auto* r = static_cast<MapResult*>(userdata);
        r->status = status;
        r->message = to_string(message);
    };
    callback.userdata1 = &mapped;
    // A mapping completes only after the work already submitted with the buffer is done. This one
    // wait therefore also keeps an upload from overwriting rows still being copied, and makes
    // read-back values complete before they are read.
    wait_for(wgpuBufferMapAsync(buffer, mode, 0, bytes, callback));
    if (mapped.status != WGPUMapAsyncStatus_Success)
        throw RuntimeError("Could not map a GPU buffer of " + std::to_string(bytes) +
                           " bytes: " + mapped.message);
}

// Readies `buffer` for an upload of `bytes`: when it is none, one of at least `capacity`
// bytes from the pool, else a new one of `capacity`; its first `bytes` mapped for
// writing. Call with compute::lock held.
void ready_upload_buffer(const GpuDevice& gpu, WGPUBuffer& buffer, std::uint64_t capacity, std::uint64_t bytes) {
    // `capacity` is the size to own and `bytes` the part needed now. For the shorter last band of
    // an image the two differ, and the buffer stays large enough for a later full band.
    if (!buffer) buffer = upload_pool.take(capacity);
    // A new buffer is mapped at creation and needs no wait. One already held or taken from the
    // pool is unmapped at this point and has to be mapped.
    if (!buffer)
        buffer = create_buffer(gpu, capacity, WGPUBufferUsage_MapWrite | WGPUBufferUsage_CopySrc, true);
    else
        map_buffer(buffer, WGPUMapMode_Write, bytes);
}

// Every block is brought to UNIFORM_SIZE because record_dispatch binds that many bytes of the
// shared uniform buffer. The zeros also overwrite whatever a longer block of an earlier dispatch
// left at the end.
UniformBlock padded(const UniformBlock& block) {
    if (block.size() > UNIFORM_SIZE)
        throw ValueError("uniform block of " + std::to_string(block.size()) + " bytes exceeds " +
                         std::to_string(UNIFORM_SIZE));
    UniformBlock out(UNIFORM_SIZE, 0);
    std::copy(block.begin(), block.end(), out.begin());
    return out;
}

}  // namespace

// Only lays out the bands; their buffers are made by the first upload or by reduce. With zero rows
// or columns there are no bands, and uploads, passes and reads then return without touching the
// device.
DeviceImage::DeviceImage(std::int64_t height, std::int64_t width, std::int64_t channels)
    : height_(height), width_(width), channels_(channels) {
    if (height < 0 || width < 0 || channels < 1)
        throw ValueError("a device image needs a size of at least 0 x 0 and 1 channel, got " +
                         std::to_string(height) + " x " + std::to_string(width) + " x " +
                         std::to_string(channels));
    if (height == 0 || width == 0) return;
    // A row is never split between bands, so the size of a single row is what has to be checked.
    kernels::check_gather_limit({row_bytes()});
    // As many whole rows as fit the limit, but at least one and at most the height. If the limit
    // were 16 MiB, a 1920 x 1080 image of 3 channels has rows of 23040 bytes, so 728 fit and the
    // bands get 728 and 352 rows.
    band_rows_ = std::min<std::int64_t>(
        height, std::max<std::uint64_t>(1, kernels::small_band_limit() / row_bytes()));
    for (std::int64_t start = 0; start < height; start += band_rows_)
        bands_.push_back(Band{start, std::min(band_rows_, height - start), nullptr});
}

DeviceImage::DeviceImage(std::int64_t height, std::int64_t width, std::int64_t channels,
                         const RowWriter& write_rows)
    : DeviceImage(height, width, channels) {
    try {
        upload(write_rows);
    } catch (...) {
        // The lock taken inside upload has been given up by the time the exception arrives here,
        // so release can take it. The mutex is not recursive.
        release();
        throw;
    }
    // Only a rewrite keeps the upload buffer.
    std::lock_guard<std::mutex> guard(lock);
    destroy_buffer(upload_, &upload_pool);
}

// Reuses the band buffers and keeps upload_ for the next call, until the image is released. The
// size of the image cannot change.
void DeviceImage::rewrite(const RowWriter& write_rows) { upload(write_rows); }

// write_rows is called once per band, in ascending row order, with compute::lock held: it must not
// call anything that takes that lock. It has to fill every row it is given, since the mapped
// memory may hold values from an earlier use.
void DeviceImage::upload(const RowWriter& write_rows) {
    if (bands_.empty()) return;
    // One mappable band, reused: the rows are written into it, then copied into their
    // band on the device, so that no more than one band waits in host memory.
    const GpuDevice& gpu = get_device();
    for (Band& band : bands_) {
        throw_if_cancelled();
        const std::uint64_t bytes = band.rows * row_bytes();
        std::lock_guard<std::mutex> guard(lock);
        ErrorScopes scopes(gpu.device);
        ready_upload_buffer(gpu, upload_, band_bytes(), bytes);
        // Full band size even for a shorter last band, because run_in_place swaps buffers between
        // bands through spare_. On a rewrite the buffer is already there.
        if (!band.buffer) band.buffer = create_buffer(gpu, band_bytes(), STORAGE_USAGE, false);
        void* memory = wgpuBufferGetMappedRange(upload_, 0, bytes);
        try {
            // Thrown inside the try, so that a failed mapping and a failing write_rows share the
            // one unmap below.
            if (!memory) throw RuntimeError("Could not upload " + std::to_string(bytes) + " bytes to the GPU");
            write_rows(band.start, band.rows, static_cast<float*>(memory));
        } catch (...) {
            wgpuBufferUnmap(upload_);
            throw;
        }
        // Must come before the submission: WebGPU rejects commands that use a buffer while it is
        // mapped.
        wgpuBufferUnmap(upload_);
        CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device, nullptr));
        wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), upload_, 0, band.buffer, 0, bytes);
        submit(encoder);
        scopes.pop_or_throw("the upload of an image");
    }
}

namespace {

// The image's shape, checked to be one a device image can be uploaded from.
ImageDims float_image_dims(const cv::Mat& image) {
    // Runs while the constructor's arguments are evaluated, so an unsuitable image is refused
    // before any band or buffer exists.
    const ImageDims dims = image_dims(image);
    if (image.depth() != CV_32F) throw ValueError("a device image is uploaded from float32 values");
    if (image.dims > 2 && !image.isContinuous())
        throw ValueError("a device image is uploaded from contiguous rows");
    return dims;
}

}  // namespace

DeviceImage::DeviceImage(const cv::Mat& image) : DeviceImage(float_image_dims(image), image) {}

// The lambda may hold references to both arguments because the upload, and with it each call of
// the lambda, ends within the constructor.
DeviceImage::DeviceImage(const ImageDims& dims, const cv::Mat& image)
    : DeviceImage(dims.height, dims.width, dims.channels,
                  [&image, &dims](std::int64_t first_row, std::int64_t rows, float* out) {
                      const auto row_values = static_cast<std::size_t>(dims.width * dims.channels);
                      // A continuous image is a single run of bytes and is copied at once.
                      // Otherwise, as with a crop, rows lie further apart than their length: 100
                      // columns of a 1000-column image with 3 channels use 1200 bytes of each
                      // 12000-byte step, so each row is copied separately.
                      if (image.isContinuous()) {
                          copy_on_all_cores(out, image.ptr<float>(static_cast<int>(first_row)),
                                            rows * row_values * sizeof(float));
                          return;
                      }
                      for (std::int64_t r = 0; r < rows; ++r)
                          std::memcpy(out + r * row_values,
                                      image.ptr<float>(static_cast<int>(first_row + r)),
                                      row_values * sizeof(float));
                  }) {}

DeviceImage::~DeviceImage() { release(); }

DeviceImage::DeviceImage(DeviceImage&& other) noexcept { *this = std::move(other); }

// The target first gives up its own buffers, so its pointers must already be null or valid, in the
// move constructor too. The source is left without bands or buffers, and its destructor then has
// nothing to release.
DeviceImage& DeviceImage::operator=(DeviceImage&& other) noexcept {
    if (this != &other) {
        release();
        height_ = std::exchange(other.height_, 0);
        width_ = std::exchange(other.width_, 0);
        channels_ = std::exchange(other.channels_, 0);
        band_rows_ = std::exchange(other.band_rows_, 0);
        bands_ = std::exchange(other.bands_, {});
        spare_ = std::exchange(other.spare_, nullptr);
        read_back_ = std::exchange(other.read_back_, nullptr);
        upload_ = std::exchange(other.upload_, nullptr);
    }
    return *this;
}

void DeviceImage::release() {
    // Returns before locking when nothing is held. An image that still has buffers must not be
    // destroyed or assigned to by a thread holding compute::lock, as the next line would wait for
    // itself.
    if (bands_.empty() && !spare_ && !read_back_ && !upload_) return;
    std::lock_guard<std::mutex> guard(lock);
    for (Band& band : bands_) destroy_buffer(band.buffer, &storage_pool);
    bands_.clear();
    destroy_buffer(spare_, &storage_pool);
    destroy_buffer(read_back_, &read_back_pool);
    destroy_buffer(upload_, &upload_pool);
}

std::uint64_t DeviceImage::row_bytes() const {
    return static_cast<std::uint64_t>(width_ * channels_) * sizeof(float);
}

// The size of a full band, used as the capacity of each band, spare, upload and read-back buffer,
// so that any of them serves any band of this image.
std::uint64_t DeviceImage::band_bytes() const { return band_rows_ * row_bytes(); }

// Each band is handed to the shader as an image of its own, with its own row count. That suits
// only operations whose result for a pixel needs nothing from rows in another band.
void DeviceImage::run_in_place(
    const char* file, const char* entry,
    const std::function<std::vector<std::uint8_t>(std::int64_t rows)>& make_uniform) {
    // Packing checks every argument; do it once before anything reaches the device.
    make_uniform(height_);
    if (bands_.empty()) return;
    const GpuDevice& gpu = get_device();
    const std::string what = std::string(file) + "." + entry;
    for (Band& band : bands_) {
        throw_if_cancelled();
        const UniformBlock block = padded(make_uniform(band.rows));
        const std::uint64_t bytes = band.rows * row_bytes();
        const Grid grid{static_cast<std::uint32_t>(width_), static_cast<std::uint32_t>(band.rows)};
        const Grid groups = kernels::workgroups_for(grid);
        kernels::observe_dispatch({file, entry, block, {bytes}, bytes, grid, groups});

        std::lock_guard<std::mutex> guard(lock);
        WGPUComputePipeline pipeline = get_pipeline(file, entry);
        WGPUBuffer uniforms = kernels::shared_uniform_buffer(gpu);
        ErrorScopes scopes(gpu.device);
        // One spare buffer serves all the bands and later passes, since each swap leaves a band's
        // old buffer free for the next result.
        if (!spare_) spare_ = create_buffer(gpu, band_bytes(), STORAGE_USAGE, false);
        // The uniform buffer is shared by the process, so this write and the submission that reads
        // it must stay under the same hold of the lock.
        wgpuQueueWriteBuffer(gpu.queue, uniforms, 0, block.data(), block.size());
        CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device, nullptr));
        record_dispatch(gpu, encoder.get(), pipeline, uniforms, storage_entry(1, band.buffer, bytes),
                        storage_entry(2, spare_, bytes), groups);
        submit(encoder);
        // Throws before the swap, so a failing band keeps its old values; bands handled before it
        // already hold their new ones.
        scopes.pop_or_throw(what);
        // The result takes the band's place; the band's old buffer takes the next result.
        std::swap(band.buffer, spare_);
    }
}

void DeviceImage::calculate_density() {
    run_in_place("pointwise", "calculate_density", [this](std::int64_t rows) {
        // The 0.0 fills the place where apply_chroma_adjustment passes its factor.
        return kernels::pointwise_uniform(0.0, width_, rows, channels_);
    });
}

void DeviceImage::apply_gamma_correction() {
    run_in_place("pointwise", "gamma_correction", [this](std::int64_t rows) {
        return kernels::pointwise_uniform(0.0, width_, rows, channels_);
    });
}

void DeviceImage::apply_gamma_correction_inverse() {
    run_in_place("pointwise", "gamma_correction_inverse", [this](std::int64_t rows) {
        return kernels::pointwise_uniform(0.0, width_, rows, channels_);
    });
}

void DeviceImage::apply_chroma_adjustment(double chroma_factor) {
    const auto factor = static_cast<float>(chroma_factor);
    run_in_place("pointwise", "chroma_adjustment", [this, factor](std::int64_t rows) {
        return kernels::pointwise_uniform(factor, width_, rows, channels_);
    });
}

void DeviceImage::simulate_print(const PrintParams& params) {
    run_in_place("tone", "simulate_print", [this, &params](std::int64_t rows) {
        return kernels::tone_uniform(params, width_, rows, channels_);
    });
}

DeviceImage DeviceImage::downsample_area(std::int64_t output_height,
                                         std::int64_t output_width) const {
    return reduce(output_height, output_width, false);
}

// Gives the area average of densities without changing this image, whereas calculate_density
// followed by downsample_area would overwrite it.
DeviceImage DeviceImage::density_downsampled(std::int64_t output_height,
                                             std::int64_t output_width) const {
    return reduce(output_height, output_width, true);
}

DeviceImage DeviceImage::reduce(std::int64_t output_height, std::int64_t output_width,
                                bool density_first) const {
    // An empty source is an error, but an empty target is not: it returns an image without bands.
    // Negative target sizes are refused by the constructor of `out`.
    if (height_ == 0 || width_ == 0)
        throw ZeroDivisionError("cannot resample an image without rows or columns");
    DeviceImage out(output_height, output_width, channels_);
    if (out.bands_.empty()) return out;
    // Target over source, divided in double and then narrowed: 1080 rows reduced to 270 give 0.25.
    const auto scale_x = static_cast<float>(static_cast<double>(output_width) / width_);
    const auto scale_y = static_cast<float>(static_cast<double>(output_height) / height_);
    const std::uint64_t src_row_bytes = row_bytes(), dst_row_bytes = out.row_bytes();
    const auto plan_within = [&](std::uint64_t limit) {
        return kernels::plan_resample_bands(height_, src_row_bytes, output_height, dst_row_bytes,
                                            scale_y, kernels::area_source_rows, limit,
                                            height_ * src_row_bytes, output_height * dst_row_bytes);
    };
    std::vector<kernels::ResampleBand> plan;
    try {
        plan = plan_within(kernels::small_band_limit());
    } catch (const RuntimeError&) {
        // A result row reads more than a road's band: as much as a binding holds.
        plan = plan_within(binding_limit());
    }
    // The scratch buffers are sized for the largest step and reused by all. The two maxima are
    // taken separately, as they may come from different steps.
    std::int64_t most_src_rows = 0, most_dst_rows = 0;
    for (const auto& band : plan) {
        most_src_rows = std::max(most_src_rows, band.src_rows);
        most_dst_rows = std::max(most_dst_rows, band.dst_rows);
    }

    const GpuDevice& gpu = get_device();
    // The source rows of one band of results (when they must be gathered), their
    // densities, and the results.
    WGPUBuffer gather = nullptr, densities = nullptr, result = nullptr;
    // Takes the lock itself, so it must run where no guard is alive. The device may still be
    // working then: a pooled buffer's next use is queued behind that work, and destroying a buffer
    // lets submitted commands finish.
    const auto release_scratch = [&] {
        std::lock_guard<std::mutex> guard(lock);
        destroy_buffer(gather, &storage_pool);
        destroy_buffer(densities, &storage_pool);
        destroy_buffer(result, &storage_pool);
    };
    try {
        {
            std::lock_guard<std::mutex> guard(lock);
            ErrorScopes scopes(gpu.device);
            for (Band& band : out.bands_)
                band.buffer = create_buffer(gpu, out.band_bytes(), STORAGE_USAGE, false);
            if (density_first)
                densities = create_buffer(gpu, most_src_rows * src_row_bytes, STORAGE_USAGE, false);
            result = create_buffer(gpu, most_dst_rows * dst_row_bytes, STORAGE_USAGE, false);
            scopes.pop_or_throw("the buffers of a resampling");
        }
        for (const auto& step : plan) {
            throw_if_cancelled();
            const std::uint64_t in_bytes = step.src_rows * src_row_bytes;
            const std::uint64_t out_bytes = step.dst_rows * dst_row_bytes;
            const Grid density_grid{static_cast<std::uint32_t>(width_),
                                    static_cast<std::uint32_t>(step.src_rows)};
            const UniformBlock density_block =
                padded(kernels::pointwise_uniform(0.0, width_, step.src_rows, channels_));
            if (density_first)
                kernels::observe_dispatch({"pointwise", "calculate_density", density_block,
                                           {in_bytes}, in_bytes, density_grid,
                                           kernels::workgroups_for(density_grid)});
            // Unlike in run_in_place, the shader gets the sizes of the whole images plus the first
            // row of this step on each side, so that positions are worked out in the whole image
            // and results do not depend on where the steps are cut.
            const UniformBlock block = padded(kernels::resample_band_uniform(
                scale_x, scale_y, height_, width_, output_height, output_width, channels_,
                step.dst_row0, step.src_row0));
            const Grid grid{static_cast<std::uint32_t>(output_width),
                            static_cast<std::uint32_t>(step.dst_rows)};
            const Grid groups = kernels::workgroups_for(grid);
            kernels::observe_dispatch({"resample", "downsample_area", block, {in_bytes}, out_bytes,
                                       grid, groups});

            std::lock_guard<std::mutex> guard(lock);
            WGPUBuffer uniforms = kernels::shared_uniform_buffer(gpu);
            ErrorScopes scopes(gpu.device);
            // The source rows this band reads: bound where they lie when one band holds
            // them all at an offset a binding may start at, else gathered from the bands
            // that hold them.
            CommandEncoder gathering(wgpuDeviceCreateCommandEncoder(gpu.device, nullptr));
            WGPUBindGroupEntry source{};
            const auto holder = std::find_if(bands_.begin(), bands_.end(), [&](const Band& band) {
                return band.start <= step.src_row0 && step.src_row0 + step.src_rows <= band.start + band.rows;
            });
            const std::uint64_t offset =
                holder == bands_.end() ? 0 : (step.src_row0 - holder->start) * src_row_bytes;
            // For example, with 12000-byte rows and an alignment of 256, a step starting at row 8
            // of its band has offset 96000, which is 375 x 256, and is bound directly. Row 100
            // gives 1200000, not a multiple, so the rows are gathered.
            if (holder != bands_.end() && offset % gpu.limits.minStorageBufferOffsetAlignment == 0) {
                source = storage_entry(1, holder->buffer, in_bytes, offset);
            } else {
                // Made on the first step that needs it, for the largest step.
                if (!gather) gather = create_buffer(gpu, most_src_rows * src_row_bytes, STORAGE_USAGE, false);
                source = storage_entry(1, gather, in_bytes);
                for (const Band& band : bands_) {
                    // The overlap of this band with the rows needed. With bands of 728 rows and a
                    // step reading 60 rows from row 700, the first band gives rows 700 to 727 to
                    // the start of `gather`, and the second gives its first 32 rows, placed from
                    // row 28 on.
                    const std::int64_t first = std::max(band.start, step.src_row0);
                    const std::int64_t last =
                        std::min(band.start + band.rows, step.src_row0 + step.src_rows);
                    if (first >= last) continue;
                    wgpuCommandEncoderCopyBufferToBuffer(
                        gathering.get(), band.buffer, (first - band.start) * src_row_bytes, gather,
                        (first - step.src_row0) * src_row_bytes, (last - first) * src_row_bytes);
                }
            }
            if (density_first) {
                // Its own submission: the uniform buffer holds one block at a time.
                wgpuQueueWriteBuffer(gpu.queue, uniforms, 0, density_block.data(),
                                     density_block.size());
                record_dispatch(gpu, gathering.get(), get_pipeline("pointwise", "calculate_density"),
                                uniforms, source, storage_entry(2, densities, in_bytes),
                                kernels::workgroups_for(density_grid));
                // The resampling now reads the densities, which start at offset 0 wherever the
                // source rows lay.
                source = storage_entry(1, densities, in_bytes);
            }
            // Queue writes and submissions take effect in the order they are made. The next
            // uniform write must come after this submission, or the density dispatch would run
            // with the resampling's block.
            submit(gathering);
            wgpuQueueWriteBuffer(gpu.queue, uniforms, 0, block.data(), block.size());
            CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device, nullptr));
            record_dispatch(gpu, encoder.get(), get_pipeline("resample", "downsample_area"),
                            uniforms, source, storage_entry(2, result, out_bytes), groups);
            // The result rows, spread over the bands of the new image.
            for (const Band& band : out.bands_) {
                // Steps and bands of the new image are cut independently, so one step's results
                // may span several bands, and one band may be filled by several steps. Both
                // offsets count from the first row of their own buffer.
                const std::int64_t first = std::max(band.start, step.dst_row0);
                const std::int64_t last =
                    std::min(band.start + band.rows, step.dst_row0 + step.dst_rows);
                if (first >= last) continue;
                wgpuCommandEncoderCopyBufferToBuffer(
                    encoder.get(), result, (first - step.dst_row0) * dst_row_bytes, band.buffer,
                    (first - band.start) * dst_row_bytes, (last - first) * dst_row_bytes);
            }
            submit(encoder);
            scopes.pop_or_throw(density_first ? "the reduction of a density image"
                                                  : "resample.downsample_area");
        }
    } catch (...) {
        // Gives back the scratch buffers; the bands already made for `out` go back through its
        // destructor as the exception leaves.
        release_scratch();
        throw;
    }
    release_scratch();
    return out;
}

// read_rows runs with compute::lock held, so it must not call anything that takes the lock. Its
// pointer is valid only during the call, as the buffer is unmapped right after it.
void DeviceImage::read(const RowReader& read_rows) const {
    if (bands_.empty()) return;
    const GpuDevice& gpu = get_device();
    for (const Band& band : bands_) {
        throw_if_cancelled();
        const std::uint64_t bytes = band.rows * row_bytes();
        std::lock_guard<std::mutex> guard(lock);
        ErrorScopes scopes(gpu.device);
        // Kept by the image after the first read, so later bands and reads reuse it until release
        // hands it to the pool.
        if (!read_back_) read_back_ = read_back_pool.take(band_bytes());
        if (!read_back_) {
            read_back_ = create_read_back_buffer(gpu.device, band_bytes());
            if (!read_back_)
                throw RuntimeError("Could not create a GPU buffer of " + std::to_string(band_bytes()) + " bytes");
        }
        CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device, nullptr));
        wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), band.buffer, 0, read_back_, 0, bytes);
        submit(encoder);

        map_buffer(read_back_, WGPUMapMode_Read, bytes);
        scopes.pop_or_throw("the read-back of an image");
        const void* values = wgpuBufferGetConstMappedRange(read_back_, 0, bytes);
        try {
            if (!values) throw RuntimeError("Could not read back an image from the GPU");
            read_rows(band.start, band.rows, static_cast<const float*>(values));
        } catch (...) {
            wgpuBufferUnmap(read_back_);
            throw;
        }
        wgpuBufferUnmap(read_back_);
    }
}

cv::Mat DeviceImage::read() const {
    cv::Mat out = new_image(height_, width_, channels_);
    // Its pages made before the device lock is taken: the copy under it then waits for
    // no fault, and the threads waiting for the device wait less.
    memory::populate(out.data, out.total() * out.elemSize());
    float* values = out.ptr<float>();
    const std::size_t row_values = static_cast<std::size_t>(width_ * channels_);
    read([&](std::int64_t first_row, std::int64_t rows, const float* band) {
        // Places each band by its first row, which relies on the rows of the new matrix lying
        // without gaps.
        copy_on_all_cores(values + first_row * row_values, band, rows * row_values * sizeof(float));
    });
    return out;
}

// Returns a buffer of at least `bytes`, mapped for writing, which belongs to the caller until
// release_upload_buffer. The lock is held only while it is readied, so the caller can fill it
// without blocking other threads' dispatches.
WGPUBuffer acquire_upload_buffer(std::uint64_t bytes) {
    const GpuDevice& gpu = get_device();
    std::lock_guard<std::mutex> guard(lock);
    ErrorScopes scopes(gpu.device);
    WGPUBuffer buffer = nullptr;
    ready_upload_buffer(gpu, buffer, bytes, bytes);
    scopes.pop_or_throw("an upload buffer");
    return buffer;
}

// The buffer must be unmapped by now, as it may go to the pool. Only the local copy of the pointer
// is cleared, so the caller must not use its own afterwards.
void release_upload_buffer(WGPUBuffer buffer) {
    std::lock_guard<std::mutex> guard(lock);
    destroy_buffer(buffer, &upload_pool);
}

std::future<void> prewarm_road_in_background(std::span<const PipelineKey> entries) {
    constexpr std::int64_t height = 1080, width = 1920;
    // The lambda copies the span, not the keys it points to, so those must outlive the task. The
    // returned future must be kept: its destructor waits for the task, and an exception from the
    // task surfaces only through get().
    return std::async(std::launch::async, [entries] {
        get_device();
        prewarm(entries);
        // A trial run at 1080 x 1920 x 3, which is 24883200 bytes of floats. It goes through
        // upload, one dispatch and read-back, and when the image is destroyed at the end of the
        // task its buffers go to the pools, where the first real image can find them.
        DeviceImage image(height, width, 3, [](std::int64_t, std::int64_t rows, float* out) {
            zero_on_all_cores(out, static_cast<std::size_t>(rows * width * 3) * sizeof(float));
        });
        image.calculate_density();
        image.read([](std::int64_t, std::int64_t, const float*) {});
    });
}

}  // namespace velmora::compute
