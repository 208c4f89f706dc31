// What the decoding tests of the plug-in share: decodes with the warning lines kept off
// the test's output, and the samples of a pixel view.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "quarnel/quarnel.h"

namespace velmora::testing {

inline std::shared_ptr<const quarnel::CameraMetaData> empty_db() {
    return quarnel::front().plugin().camera_metadata();
}

inline std::shared_ptr<const quarnel::RawImage> decode_quietly(
    const std::filesystem::path& path, std::shared_ptr<const quarnel::CameraMetaData> meta = empty_db()) {
    ::testing::internal::CaptureStdout();
    try {
        auto raw = quarnel::front().plugin().decode(path.string(), meta);
        ::testing::internal::GetCapturedStdout();
        return raw;
    } catch (...) {
        ::testing::internal::GetCapturedStdout();
        throw;
    }
}

inline std::uint16_t sample(const quarnel::SampleView& view, int row, int col) {
    return static_cast<const std::uint16_t*>(view.data)[row * view.row_stride + col];
}

}  // namespace velmora::testing
