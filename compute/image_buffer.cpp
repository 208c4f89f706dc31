/*
 * Reads OpenCV matrices as image shapes, makes float32 buffers in that layout, and keeps large
 * freed buffers so that later images can take them over. One process-wide allocator serves the
 * large requests: a request takes a kept block that fits or maps a new one, and a free either
 * keeps the block or unmaps it. All threads share its records under one mutex, while mapping,
 * unmapping and the memory check run outside it. Conversions and copies build on these buffers,
 * and big copies and fills are split over the cores.
 */
#include "compute/image_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>

#include "misc/errors.h"
#include "misc/memory.h"

namespace velmora::compute {

// The channel count becomes a last dimension only when above one: a 1080 x 1920 CV_32FC3 Mat gives
// {1080, 1920, 3}, a CV_32FC1 one just {1080, 1920}, which image_dims() refuses.
Shape shape_of(const cv::Mat& array) {
    Shape shape;
    for (int i = 0; i < array.dims; ++i) shape.push_back(array.size[i]);
    if (array.channels() > 1) shape.push_back(array.channels());
    return shape;
}

// elemSize() already covers all channels: 1080 x 1920 CV_32FC3 is 2,073,600 elements of 12 bytes,
// 24,883,200 in all.
std::uint64_t byte_size(const cv::Mat& array) {
    return static_cast<std::uint64_t>(array.total()) * array.elemSize();
}

ImageDims image_dims(const cv::Mat& image) {
    const Shape shape = shape_of(image);
    if (shape.size() != 3) {
        throw ValueError("image must have 3 dimensions (height, width, channels), got " +
                         std::to_string(shape.size()));
    }
    return ImageDims{shape[0], shape[1], shape[2]};
}

cv::Mat new_image(std::int64_t height, std::int64_t width, std::int64_t channels) {
    constexpr auto int_max = std::numeric_limits<int>::max();
    // cv::Mat sizes are ints, so larger values must be refused before the casts below narrow them.
    // Zero rows or columns are allowed, zero channels are not.
    if (height < 0 || width < 0 || channels < 1 || height > int_max || width > int_max ||
        channels > int_max)
        throw ValueError("image size out of range: " + std::to_string(height) + " x " +
                         std::to_string(width) + " x " + std::to_string(channels));
    cv::Mat image;
    image.allocator = recycling_allocator();
    // One channel needs the 3-D form, since a two-dimensional Mat would lose its channel axis in
    // shape_of(). More than CV_CN_MAX channels need it too, because an OpenCV type cannot express
    // them.
    if (channels > 1 && channels <= CV_CN_MAX) {
        image.create(static_cast<int>(height), static_cast<int>(width), CV_MAKETYPE(CV_32F, static_cast<int>(channels)));
    } else {
        const int sizes[3] = {static_cast<int>(height), static_cast<int>(width), static_cast<int>(channels)};
        image.create(3, sizes, CV_32F);
    }
    memory::advise_huge_pages(image.data, image.total() * image.elemSize());
    return image;
}

bool is_normal_form(const cv::Mat& array) {
    return array.depth() == CV_32F && array.isContinuous();
}

namespace {

// Blocks of whole huge pages, mapped for large buffers and kept once freed.
class RecyclingAllocator : public cv::MatAllocator {
public:
    // Works out the strides from the innermost dimension outwards, as OpenCV expects. For 3000 x
    // 2000 CV_32FC3 the element is 12 bytes, so step[1] is 12, step[0] is 24,000 and the total is
    // 72,000,000. With caller-owned data, a stride the caller gave replaces the computed one.
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, std::size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        std::size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) {
                if (data && step[i] != cv::Mat::AUTO_STEP)
                    total = step[i];
                else
                    step[i] = total;
            }
            total *= static_cast<std::size_t>(sizes[i]);
        }
        if (data || total < RECYCLED_MIN_BYTES)
            return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, step, flags, usage);
        void* block = take(total);
        // Naming this allocator in the UMatData is what brings the buffer back to deallocate()
        // here; buffers from the standard allocator go back to that one.
        auto* u = new cv::UMatData(this);
        u->data = u->origdata = static_cast<uchar*>(block);
        u->size = total;
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override { return u != nullptr; }

    void deallocate(cv::UMatData* u) const override {
        if (!u) return;
        give_back(u->origdata);
        delete u;
    }

    std::size_t kept_bytes() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return kept_bytes_;
    }

    std::size_t bytes_in_use() const {
        const std::lock_guard<std::mutex> hold(lock_);
        std::size_t total = 0;
        // Counts whole mapped capacities, not the bytes asked for: a 5 MiB image counts as 6 MiB.
        for (const auto& [block, made] : blocks_) total += made.capacity;
        return total - kept_bytes_;
    }

    // Hands every kept block back to the system; the bytes that was. The blocks in use
    // now go back to the system too once freed: what is let go of (the window's roll
    // closed, memory short) does not come back to be kept by a late free.
    std::size_t release() const {
        std::multimap<std::size_t, void*> kept;
        {
            // Only the records change under the lock; the unmapping follows outside it, so threads
            // that allocate or free need not wait for it.
            const std::lock_guard<std::mutex> hold(lock_);
            ++generation_;
            kept.swap(kept_);
            kept_bytes_ = 0;
            for (const auto& [capacity, block] : kept) blocks_.erase(block);
        }
        std::size_t released = 0;
        for (const auto& [capacity, block] : kept) {
            ::munmap(block, capacity);
            released += capacity;
        }
        return released;
    }

private:
    static constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

    // The smallest kept block that holds `bytes` without wasting more than it holds, or
    // a new one.
    void* take(std::size_t bytes) const {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            // For 5 MiB, a kept block of 6 or 10 MiB is taken, but one of 12 MiB is not, as it
            // exceeds twice the request. The block keeps its entry in blocks_, so its capacity is
            // still known when it is freed again.
            const auto it = kept_.lower_bound(bytes);
            if (it != kept_.end() && it->first <= 2 * bytes) {
                void* block = it->second;
                kept_bytes_ -= it->first;
                kept_.erase(it);
                return block;
            }
        }
        const std::size_t capacity = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
        void* block = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        memory::advise_huge_pages(block, capacity);
        const std::lock_guard<std::mutex> hold(lock_);
        blocks_[block] = {capacity, generation_};
        return block;
    }

    void give_back(void* block) const {
        // Measured before the lock: the figure reads files, and the GUI thread frees buffers.
        const std::uint64_t available = memory::available_bytes();
        std::size_t capacity = 0;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            // The block must come from take(): at() throws for an address with no record.
            Block& made = blocks_.at(block);
            capacity = made.capacity;
            // With 300 MiB kept, an 80 MiB block makes 380 and stays if at least 760 MiB are
            // available; a 90 MiB block would make 390, above the 384 MiB limit, and is unmapped.
            if (made.generation == generation_ && kept_bytes_ + capacity <= RECYCLED_MAX_BYTES &&
                kept_bytes_ + capacity <= available / 2) {
                kept_.emplace(capacity, block);
                kept_bytes_ += capacity;
                return;
            }
            // The record goes before the unmapping: once unmapped, the address may be handed to
            // another thread's mmap, and a later erase would drop that new block's record.
            blocks_.erase(block);
        }
        ::munmap(block, capacity);
    }

    struct Block {
        std::size_t capacity = 0;
        std::uint64_t generation = 0;  // release()s that ran before it was made
    };

    // Guards the four members below. All are mutable because cv::MatAllocator's methods are const.
    mutable std::mutex lock_;
    mutable std::multimap<std::size_t, void*> kept_;  // by capacity
    mutable std::unordered_map<void*, Block> blocks_;  // every block, in use or kept
    mutable std::size_t kept_bytes_ = 0;
    mutable std::uint64_t generation_ = 0;  // how many times release() ran
};

// Runs work(first, end) over parts of `bytes` spread over the cores.
template <typename Work>
void on_all_cores(std::size_t bytes, const Work& work) {
    constexpr std::size_t PART_BYTES = std::size_t{4} << 20;
    // Rounded up, so 10 MiB makes three parts: 0 to 4, 4 to 8 and 8 to 10 MiB, the last cut short
    // by std::min. Up to 4 MiB runs on the calling thread.
    const std::size_t parts = (bytes + PART_BYTES - 1) / PART_BYTES;
    if (parts <= 1) {
        if (bytes) work(std::size_t{0}, bytes);
        return;
    }
    cv::parallel_for_(cv::Range(0, static_cast<int>(parts)), [&](const cv::Range& range) {
        const std::size_t first = static_cast<std::size_t>(range.start) * PART_BYTES;
        work(first, std::min(bytes, static_cast<std::size_t>(range.end) * PART_BYTES));
    });
}

}  // namespace

cv::MatAllocator* recycling_allocator() {
    // Never destroyed: buffers may be freed at any point of the process's end.
    static auto* const allocator = [] {
        auto* made = new RecyclingAllocator;
        // Both callbacks come back through recycling_allocator(), so they must not run on this
        // thread before the initialiser has returned.
        memory::set_reusable_memory([] { return std::uint64_t{recycled_bytes()}; },
                                    [] { return std::uint64_t{release_recycled_buffers()}; });
        return made;
    }();
    return allocator;
}

std::size_t release_recycled_buffers() {
    return static_cast<RecyclingAllocator*>(recycling_allocator())->release();
}

cv::Mat recycled_copy(const cv::Mat& image) {
    cv::Mat copy;
    // Set before the copy, because copyTo() and convertTo() create the destination with the
    // allocator it already carries.
    copy.allocator = recycling_allocator();
    if (image.depth() == CV_32F)
        image.copyTo(copy);
    else
        image.convertTo(copy, CV_MAKETYPE(CV_32F, image.channels()));
    return copy;
}

std::size_t recycled_bytes() {
    return static_cast<RecyclingAllocator*>(recycling_allocator())->kept_bytes();
}

std::size_t recycled_bytes_in_use_for_tests() {
    return static_cast<RecyclingAllocator*>(recycling_allocator())->bytes_in_use();
}

void copy_on_all_cores(void* to, const void* from, std::size_t bytes) {
    on_all_cores(bytes, [&](std::size_t first, std::size_t end) {
        std::memcpy(static_cast<std::uint8_t*>(to) + first, static_cast<const std::uint8_t*>(from) + first,
                    end - first);
    });
}

void zero_on_all_cores(void* to, std::size_t bytes) {
    on_all_cores(bytes, [&](std::size_t first, std::size_t end) {
        std::memset(static_cast<std::uint8_t*>(to) + first, 0, end - first);
    });
}

cv::Mat ensure_contiguous(const cv::Mat& array) {
    // The returned Mat shares the caller's pixels here, so writing to it writes to the caller's
    // buffer.
    if (is_normal_form(array)) return array;
    cv::Mat converted;
    if (array.depth() == CV_32F) {
        converted = array.clone();  // clone always lays out contiguously
    } else {
        array.convertTo(converted, CV_MAKETYPE(CV_32F, array.channels()));
        if (!converted.isContinuous()) converted = converted.clone();
    }
    return converted;
}

}  // namespace velmora::compute
