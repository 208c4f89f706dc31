// A frame read ahead: the load of its file finds the read done and gets the very result
// a load of its own would give; a load of any other file never waits for it and ends it,
// decoder and all; so does the end of the read ahead, which frees what it read at once;
// a file that changed since it was read is read again, and a read that failed is made
// again by the load.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "compute/image_buffer.h"
#include "functionalities/decoder_client.h"
#include "functionalities/decoder_transport.h"
#include "functionalities/frame_read_ahead.h"
#include "functionalities/image_loader_thread.h"
#include "tests/support/decoder_processes.h"
#include "tests/support/test_support.h"
#include "tests/workers/workers_fixture.h"

using namespace velmora;
using velmora::workers::FrameReadAhead;
using velmora::workers::ImageLoaderThread;
using velmora::workers::ImageLoadParams;
using velmora::workers::ImageLoadResult;
using namespace workers_tests;
namespace fx = velmora::testing;

namespace {

ImageLoadParams request_of(const std::filesystem::path& path) {
    ImageLoadParams r;
    r.file_path = path.string();
    r.view_width = 160;
    r.view_height = 120;
    return r;
}

// The load's one result (or its error), read through `ahead` when given.
ImageLoadResult load(const ImageLoadParams& r, std::shared_ptr<FrameReadAhead> ahead = nullptr) {
    ImageLoaderThread loader;
    loader.set_params(r);
    if (ahead) loader.set_read_ahead(std::move(ahead));
    std::vector<ImageLoadResult> results;
    std::vector<std::string> errors;
    QObject::connect(&loader, &ImageLoaderThread::finished, &loader,
                     [&](const ImageLoadResult& result) { results.push_back(result); });
    QObject::connect(&loader, &ImageLoaderThread::error, &loader,
                     [&](const QString& message) { errors.push_back(message.toStdString()); });
    run_to_end(loader);
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(results.size(), 1u);
    return results.empty() ? ImageLoadResult{} : results.front();
}

bool identical(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() &&
           std::memcmp(a.data, b.data, a.total() * a.elemSize()) == 0;
}

void expect_same_result(const ImageLoadResult& a, const ImageLoadResult& b) {
    EXPECT_TRUE(identical(a.input_image, b.input_image));
    EXPECT_TRUE(identical(a.input_image_preview, b.input_image_preview));
    EXPECT_TRUE(identical(a.density_image, b.density_image));
    EXPECT_TRUE(identical(a.histogram_image, b.histogram_image));
    EXPECT_EQ(a.d_min, b.d_min);
    EXPECT_EQ(a.source_width, b.source_width);
}

}  // namespace

TEST(FrameReadAhead, TheLoadOfTheFileReadAheadGetsTheResultOfItsOwnRead) {
    fx::TempDir dir;
    write_negative_tiff(dir / "b.tif", 90, 120);
    auto ahead = std::make_shared<FrameReadAhead>();
    struct Case {
        const char* what;
        std::function<void(ImageLoadParams&)> asked;  // how the load differs from the read
    };
    const Case cases[] = {
        {"the same load", [](ImageLoadParams&) {}},
        {"another view", [](ImageLoadParams& r) { r.view_width = 64; }},
        {"turned and mirrored", [](ImageLoadParams& r) { r.rotation = 3, r.flip = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageLoadParams asked = request_of(dir / "b.tif");
        c.asked(asked);
        ahead->start(request_of(dir / "b.tif"));
        EXPECT_EQ(ahead->file(), (dir / "b.tif").string());
        const ImageLoadResult result = load(asked, ahead);
        EXPECT_FALSE(ahead->file()) << "taken";
        expect_same_result(result, load(asked));
    }
    // Changed after its read: read again.
    ahead->start(request_of(dir / "b.tif"));
    const ImageLoadResult before = load(request_of(dir / "b.tif"));
    write_negative_tiff(dir / "b.tif", 60, 80);
    const ImageLoadResult changed = load(request_of(dir / "b.tif"), ahead);
    EXPECT_EQ(changed.input_image.size(), cv::Size(80, 60));
    EXPECT_FALSE(identical(changed.input_image, before.input_image));
}

// A read ahead whose decode never ends (the decoder's hang hook), against a time limit
// far beyond the tests' waits: whatever waited for it would fail.
TEST(FrameReadAhead, NeitherALoadOfAnotherFileNorItsEndWaitsForIt) {
    fx::TempDir dir;
    write_negative_tiff(dir / "slow.tif", 30, 40);
    write_negative_tiff(dir / "asked.tif", 30, 40);
    const fx::ScopedEnv limit(decoding::TIME_LIMIT_VARIABLE, "600");
    const fx::ScopedEnv hang(decoder_transport::HANG_VARIABLE, "tiff:slow.tif");
    auto ahead = std::make_shared<FrameReadAhead>();
    for (const bool by_load : {true, false}) {
        SCOPED_TRACE(by_load ? "ended by a load of another file" : "ended by end()");
        ahead->start(request_of(dir / "slow.tif"));
        const pid_t decoder = fx::wait_for_decoder(::getpid());
        ASSERT_GT(decoder, 0);
        if (by_load) {
            EXPECT_EQ(load(request_of(dir / "asked.tif"), ahead).input_image.size(), cv::Size(40, 30));
        } else {
            ahead->end();
        }
        EXPECT_FALSE(ahead->file());
        EXPECT_TRUE(fx::wait_until([&] { return fx::has_ended(decoder); }));
    }
}

// A read ahead whose decoder failed (here it crashed, as one ended for want of memory
// would) leaves nothing: the load of its frame reads the file itself and shows it.
TEST(FrameReadAhead, ItsFailureIsNotTheFramesFailure) {
    fx::TempDir dir;
    write_negative_tiff(dir / "b.tif", 30, 40);
    auto ahead = std::make_shared<FrameReadAhead>();
    {
        const fx::ScopedEnv crash(decoder_transport::CRASH_VARIABLE, "tiff:b.tif");
        ahead->start(request_of(dir / "b.tif"));
        ASSERT_TRUE(fx::wait_until([&] { return ahead->finished(); }));
    }
    EXPECT_EQ(ahead->file(), (dir / "b.tif").string()) << "ended, and not taken yet";
    const ImageLoadResult result = load(request_of(dir / "b.tif"), ahead);
    EXPECT_EQ(result.input_image.size(), cv::Size(40, 30));
    expect_same_result(result, load(request_of(dir / "b.tif")));
}

// What a finished read holds goes the moment the read is dropped, by end() or by a load of
// another file: not at the next read's start.
TEST(FrameReadAhead, ADroppedReadFreesItsImagesAtOnce) {
    fx::TempDir dir;
    // Large enough that its images come from the buffers the pool hands out and counts.
    write_negative_tiff(dir / "big.tif", 1200, 1600);
    write_negative_tiff(dir / "other.tif", 30, 40);
    auto ahead = std::make_shared<FrameReadAhead>();
    for (const bool by_load : {false, true}) {
        SCOPED_TRACE(by_load ? "dropped by a load of another file" : "dropped by end()");
        const std::size_t before = compute::recycled_bytes_in_use_for_tests();
        ahead->start(request_of(dir / "big.tif"));
        ASSERT_TRUE(fx::wait_until([&] { return ahead->finished(); }));
        const std::size_t image = std::size_t{1200} * 1600 * 3 * sizeof(float);
        ASSERT_GE(compute::recycled_bytes_in_use_for_tests(), before + image) << "the read holds its working image";
        if (by_load) {
            EXPECT_EQ(load(request_of(dir / "other.tif"), ahead).input_image.size(), cv::Size(40, 30));
        } else {
            ahead->end();
        }
        EXPECT_FALSE(ahead->file());
        EXPECT_LE(compute::recycled_bytes_in_use_for_tests(), before);
    }
}
