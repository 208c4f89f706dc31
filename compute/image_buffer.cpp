#include "compute/image_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "misc/errors.h"
#include "misc/memory.h"

namespace velmora::compute {

Shape shape_of(const cv::Mat& array) {
    Shape shape;
    for (int i = 0; i < array.dims; ++i) shape.push_back(array.size[i]);
    if (array.channels() > 1) shape.push_back(array.channels());
    return shape;
}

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
    if (height < 0 || width < 0 || channels < 1 || height > int_max || width > int_max ||
        channels > int_max)
        throw ValueError("image size out of range: " + std::to_string(height) + " x " +
                         std::to_string(width) + " x " + std::to_string(channels));
    cv::Mat image;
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

// Runs work(first, end) over parts of `bytes` spread over the cores.
template <typename Work>
void on_all_cores(std::size_t bytes, const Work& work) {
    constexpr std::size_t PART_BYTES = std::size_t{4} << 20;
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
