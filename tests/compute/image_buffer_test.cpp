// The buffers of large images: one freed is handed out again, and what the pool keeps goes
// back to the system when a memory check finds too little without it, or when asked.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "compute/image_buffer.h"
#include "misc/errors.h"
#include "misc/memory.h"

namespace velmora::compute {
namespace {

constexpr std::int64_t ROWS = 1000, COLS = 1000;
constexpr std::size_t IMAGE_BYTES = ROWS * COLS * 3 * sizeof(float);

TEST(RecycledBuffers, AFreedBufferServesTheNextImage) {
    release_recycled_buffers();
    const std::size_t in_use = recycled_bytes_in_use_for_tests();
    const void* first = nullptr;
    {
        const cv::Mat image = new_image(ROWS, COLS, 3);
        first = image.data;
        EXPECT_GE(recycled_bytes_in_use_for_tests(), in_use + IMAGE_BYTES);
    }
    EXPECT_EQ(recycled_bytes_in_use_for_tests(), in_use);
    ASSERT_GE(recycled_bytes(), IMAGE_BYTES);
    EXPECT_EQ(new_image(ROWS, COLS, 3).data, first);
}

TEST(RecycledBuffers, GoBackToTheSystemWhereThatMakesACheckPass) {
    struct Case {
        const char* what;
        std::function<void()> check;
        bool handed_back;
    };
    const Case cases[] = {
        // Measured before the pool gave its memory back: what it gives counts in.
        {"a refusal that the kept buffers turn round",
         [] { EXPECT_NO_THROW(memory::require_within("/scans/a.tif", 1, 1, 2 * 1048576, 1048576)); }, true},
        {"a refusal that they would not turn round",
         [] { EXPECT_THROW(memory::require_within("/scans/a.tif", 1, 1, 100 * IMAGE_BYTES, 0), MemoryError); },
         false},
        {"a request beyond any machine", [] { EXPECT_FALSE(memory::fits(UINT64_MAX)); }, false},
        {"the window with no frame left", [] { EXPECT_GE(release_recycled_buffers(), IMAGE_BYTES); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        { const cv::Mat image = new_image(ROWS, COLS, 3); }
        ASSERT_GE(recycled_bytes(), IMAGE_BYTES);
        c.check();
        if (c.handed_back) {
            EXPECT_EQ(recycled_bytes(), 0u);
        } else {
            EXPECT_GE(recycled_bytes(), IMAGE_BYTES);
        }
    }
    release_recycled_buffers();
    // Nothing to hand back: a refusal stands.
    EXPECT_THROW(memory::require_within("/scans/a.tif", 1, 1, 2 * 1048576, 1048576), MemoryError);
}

// Buffers in use when the kept ones are handed back (the window's roll closed) go back
// to the system too once freed: what a load let go of frees later is not kept.
TEST(RecycledBuffers, ABufferInUseWhenTheyAreHandedBackIsNotKeptOnceFreed) {
    release_recycled_buffers();
    {
        const cv::Mat image = new_image(ROWS, COLS, 3);
        release_recycled_buffers();
    }
    EXPECT_EQ(recycled_bytes(), 0u);
    { const cv::Mat image = new_image(ROWS, COLS, 3); }
    EXPECT_GE(recycled_bytes(), IMAGE_BYTES);
    release_recycled_buffers();
}

}  // namespace
}  // namespace velmora::compute
