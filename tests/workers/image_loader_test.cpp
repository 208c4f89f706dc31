// ImageLoaderThread: the sizes it hands over and which buffers they share, film values
// from the session table or the estimate, message errors of the decode zone, internal
// errors through the crash capture, and ending early without a signal.
#include <gtest/gtest.h>

#include <atomic>

#include <QPointer>
#include <opencv2/imgcodecs.hpp>

#include "compute/interface.h"
#include "functionalities/batch_analyzer.h"
#include "functionalities/film.h"
#include "functionalities/image_loader_thread.h"
#include "misc/constants.h"
#include "tests/support/dng_writer.h"
#include "tests/support/test_support.h"
#include "tests/workers/workers_fixture.h"

using namespace velmora;
using velmora::workers::ImageLoaderThread;
using velmora::workers::ImageLoadResult;
using namespace workers_tests;
namespace fx = velmora::testing;

namespace {

// The tests' view is 160 x 120 unless they say otherwise.
struct Request : velmora::workers::ImageLoadParams {
    // Only the view is set here; the other fields keep the defaults of ImageLoadParams. The tests
    // count on those: fit mode, for one, is on until a test turns it off.
    Request() {
        view_width = 160;
        view_height = 120;
    }
};

// Request adds no fields to ImageLoadParams, so handing it over as its base loses nothing.
void set(ImageLoaderThread& loader, const Request& r) { loader.set_params(r); }

// What one loader emitted, results and errors kept apart, so that a test can demand exactly one
// result, exactly one error or no signal at all.
struct Outcome {
    std::vector<ImageLoadResult> results;
    std::vector<std::string> errors;
    std::size_t signal_count() const { return results.size() + errors.size(); }
};

// The loader is also the context of both connections, so a signal emitted from its running thread
// is queued and the lambda runs in the thread the loader object belongs to: the vectors need no
// lock, but that thread has to process events. The lambdas keep a reference to `out`, which must
// stay alive until the last signal has been delivered.
void record(ImageLoaderThread& loader, Outcome& out) {
    QObject::connect(&loader, &ImageLoaderThread::finished, &loader,
                     [&out](const ImageLoadResult& r) { out.results.push_back(r); });
    QObject::connect(&loader, &ImageLoaderThread::error, &loader,
                     [&out](const QString& m) { out.errors.push_back(m.toStdString()); });
}

Outcome load(const Request& r) {
    ImageLoaderThread loader;
    set(loader, r);
    Outcome out;
    // Connected before the run starts, since a signal emitted with no connection is lost.
    record(loader, out);
    run_to_end(loader);
    return out;
}

// Size and type are compared first because cv::norm throws on images that differ in either. The
// infinity norm is the largest single difference, so zero means that no sample differs.
bool same_values(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

}  // namespace

TEST(ImageLoaderHelpers, NeededDimensions) {
    struct Case {
        int ow, oh, sw, sh, vw, vh;
        bool fit;
        double zoom, dpr;
        std::pair<int, int> expected;
    };
    // In fit mode the view times the pixel ratio bounds the image: 1200 x 900 at 2.0 is 2400 x
    // 1800, the smaller of 2400/6000 and 1800/4000 is 0.4, and 6000 x 4000 becomes 2400 x 1600.
    // Otherwise the zoom applies to the source size and the decoded size is the ceiling: 6000 x
    // 0.25 is 1500, while 6000 x 2.0 stops at 3000. Fractions are cut off, not rounded: 4000 x
    // 0.4999 is 1999.6 and gives 1999.
    const Case cases[] = {
        {6000, 4000, 6000, 4000, 1200, 900, true, 1.0, 2.0, {2400, 1600}},
        {6000, 4000, 6000, 4000, 1600, 800, true, 1.0, 2.0, {2400, 1600}},  // height-limited
        {6000, 4000, 6000, 4000, 1500, 1000, true, 1.0, 1.5, {2250, 1500}},
        {1000, 800, 1000, 800, 1200, 900, true, 1.0, 2.0, {2250, 1800}},    // larger than the image
        {3000, 2000, 6000, 4000, 999, 999, false, 0.25, 3.0, {1500, 1000}},  // ratio unused
        {3000, 2000, 6000, 4000, 999, 999, false, 0.5, 1.0, {3000, 2000}},
        {3000, 2000, 6000, 4000, 999, 999, false, 0.4999, 1.0, {2999, 1999}},
        {3000, 2000, 6000, 4000, 999, 999, false, 2.0, 1.0, {3000, 2000}},  // never enlarged
    };
    for (const Case& c : cases)
        EXPECT_EQ(workers::_compute_needed_dims(c.ow, c.oh, c.sw, c.sh, c.vw, c.vh, c.fit, c.zoom, c.dpr),
                  c.expected)
            << c.ow << "x" << c.oh << " in " << c.vw << "x" << c.vh << " zoom " << c.zoom;
    // A view without height gives an exception, not an empty size. The loader's test of internal
    // errors below relies on this one.
    EXPECT_THROW(workers::_compute_needed_dims(100, 100, 100, 100, 50, 0, true, 1.0, 1.0),
                 ZeroDivisionError);
}

TEST(ImageLoaderHelpers, PixelBudgetsRoundHalvesToEven) {
    using workers::reduced_size;
    // Both sides are scaled by the square root of budget over pixels: 26,000,000 / 35,000,000
    // gives about 0.8619, so 5000 becomes 4309 and 7000 becomes 6033.
    EXPECT_EQ(reduced_size(5000, 7000, MAX_PREVIEW_PIXELS), std::make_pair(4309, 6033));
    // Each side is rounded by itself, so the product may end slightly above the budget: 4416 x
    // 5888 is 26,001,408 pixels.
    EXPECT_EQ(reduced_size(5326, 7102, MAX_PREVIEW_PIXELS), std::make_pair(4416, 5888));
    EXPECT_EQ(reduced_size(5200, 5000, MAX_PREVIEW_PIXELS), std::make_pair(5200, 5000));  // exactly
    // The half case: 4,000,000 pixels against 1,000,000 give a scale of 0.5, and 3125 x 0.5 =
    // 1562.5 goes to the even 1562, where rounding halves up would give 1563.
    EXPECT_EQ(reduced_size(3125, 1280, ANALYSIS_PREVIEW_MAX_PIXELS), std::make_pair(1562, 640));
    EXPECT_EQ(reduced_size(1000, 1000, ANALYSIS_PREVIEW_MAX_PIXELS), std::make_pair(1000, 1000));
    // On a very narrow image rounding weighs more: 11 x 0.9709 is 10.68 and returns to 11, so only
    // the long side shrinks and 1,030,007 pixels remain.
    EXPECT_EQ(reduced_size(11, 96446, ANALYSIS_PREVIEW_MAX_PIXELS), std::make_pair(11, 93637));
}

TEST(ImageLoaderHelpers, PreviewResizeKeepsReducesOrEnlarges) {
    cv::Mat image(20, 30, CV_32FC3);
    cv::randu(image, 0.0f, 1.0f);
    // At an unchanged size the preview is the image's own buffer, not a copy, so writing to one
    // would change the other.
    EXPECT_EQ(workers::_create_preview(image, 30, 20).data, image.data);
    // The argument orders differ: _create_preview takes width before height, the compute functions
    // take height before width.
    EXPECT_TRUE(same_values(workers::_create_preview(image, 15, 10), compute::downsample_area(image, 10, 15)));
    // Growing in one direction only is enlarging.
    EXPECT_TRUE(same_values(workers::_create_preview(image, 40, 10),
                            compute::bilinear_interpolation(image, 10, 40)));
}

// A load's peak, judged from the file's size before any of it is read: a JPEG file's
// working image at the pixels a byte the analysis assumes for a strongly compressed scan,
// and a turned frame's working image twice (the turned copy comes beside it).
TEST(ImageLoaderHelpers, ALoadsPeakCountsAStronglyCompressedJpegAndATurnedCopy) {
    constexpr std::uint64_t MiB = std::uint64_t{1} << 20, FLOAT_PIXEL = 3 * sizeof(float);
    workers::ImageLoadParams jpeg;
    // The test writes no such file: the name tells the format and the size is passed in as an
    // argument.
    jpeg.file_path = "/r/a.jpg";
    const std::uint64_t working = 20 * MiB * FLOAT_PIXEL;  // 21 MP, within the working image's cap
    // Were the cap below this pixel count, the working image would be limited by it and `working`
    // would no longer be the amount to expect.
    ASSERT_LT(20 * MiB, static_cast<std::uint64_t>(MAX_PREVIEW_PIXELS));
    EXPECT_EQ(workers::_load_peak_bytes(jpeg, MiB), velmora::decoding::fast_decode_peak_bytes(jpeg.file_path, MiB) + working);
    workers::ImageLoadParams turned = jpeg;
    turned.rotation = 1;
    EXPECT_EQ(workers::_load_peak_bytes(turned, MiB), workers::_load_peak_bytes(jpeg, MiB) + working);
    // Back to no rotation, so that the mirroring alone has to account for the second working
    // image.
    turned.rotation = 0;
    turned.flip = true;
    EXPECT_EQ(workers::_load_peak_bytes(turned, MiB), workers::_load_peak_bytes(jpeg, MiB) + working);
}

TEST(ImageLoaderThread, SmallTiffAtTheViewsSizeSharesBuffersWhereSizesAgree) {
    fx::TempDir dir;
    // Rows come before columns here: the file is 160 wide and 120 high, just the default view, so
    // neither the preview nor the histogram image needs resizing.
    write_negative_tiff(dir / "neg.tif", 120, 160);
    Request r;
    r.file_path = dir.path().string() + "/./neg.tif";  // handed back exactly as given
    const Outcome out = load(r);
    ASSERT_EQ(out.errors, std::vector<std::string>{});
    ASSERT_EQ(out.results.size(), 1u);
    const ImageLoadResult& res = out.results[0];

    EXPECT_EQ(res.abs_file_path, r.file_path);
    EXPECT_EQ(res.input_image.size(), cv::Size(160, 120));
    EXPECT_EQ(res.input_image.type(), CV_32FC3);
    EXPECT_EQ(std::make_pair(res.original_width, res.original_height), std::make_pair(160, 120));
    EXPECT_EQ(std::make_pair(res.source_width, res.source_height), std::make_pair(160, 120));
    EXPECT_EQ(res.input_image_preview.data, res.input_image.data);
    // The corrected preview has a buffer of its own even when no correction ran, with equal values
    // in it.
    EXPECT_NE(res.corrected_preview.data, res.input_image_preview.data);
    EXPECT_TRUE(same_values(res.corrected_preview, res.input_image_preview));
    EXPECT_FALSE(res.lens_correction_applied);
    EXPECT_EQ(res.histogram_image.data, res.corrected_preview.data);
    EXPECT_TRUE(same_values(res.density_image, compute::calculate_density(res.corrected_preview)));
    // The estimate is repeated on the density image handed over, which ties the film values to
    // that image and to a border of 0; they are compared exactly, without a tolerance.
    const film::FilmParameters estimate = film::estimate_film_parameters(res.density_image, {.border_percentage = 0.0});
    EXPECT_EQ(res.d_min, estimate.d_min);
    EXPECT_EQ(res.d_max, estimate.d_max);
}

TEST(ImageLoaderThread, PreviewFollowsTheViewAndTheHistogramTheInputsProportions) {
    fx::TempDir dir;
    write_negative_tiff(dir / "neg.tif", 120, 160);
    Request r;
    r.file_path = (dir / "neg.tif").string();
    // A square view on a 160 x 120 image: the width limits it, 80/160 = 0.5 against 80/120, so the
    // preview is 80 x 60.
    r.view_width = 80;
    r.view_height = 80;
    Outcome out = load(r);
    ASSERT_EQ(out.results.size(), 1u);
    const ImageLoadResult& fit = out.results[0];
    EXPECT_EQ(fit.input_image_preview.size(), cv::Size(80, 60));
    EXPECT_EQ(fit.density_image.size(), cv::Size(80, 60));
    // Histogram: min(800, 160) wide at the input's aspect, enlarged from the preview.
    EXPECT_EQ(fit.histogram_image.size(), cv::Size(160, 120));
    EXPECT_TRUE(same_values(fit.histogram_image, compute::bilinear_interpolation(fit.corrected_preview, 120, 160)));

    r.fit_mode = false;
    r.zoom_factor = 0.25;
    // This replaces the results that `fit` refers to, so `fit` must not be read from here on. With
    // fit mode off the view no longer counts: 160 x 0.25 by 120 x 0.25 is 40 x 30.
    out = load(r);
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.results[0].input_image_preview.size(), cv::Size(40, 30));
}

TEST(ImageLoaderThread, FilmValuesComeFromTheSessionTableOnlyWhenAskedAndListed) {
    fx::TempDir dir;
    write_negative_tiff(dir / "neg.tif", 60, 80);
    const std::string path = (dir / "neg.tif").string();
    const film::FilmParameters stored{{0.1f, 0.2f, 0.3f}, {1.1f, 1.2f, 1.3f}};
    struct Case {
        bool use_table;
        std::string key;
        bool from_table;
    };
    // The table is looked up by the file's path. The last case asks for it but lists only another
    // path, and the load falls back to the estimate without an error.
    for (const Case& c : {Case{true, path, true}, Case{false, path, false}, Case{true, path + "x", false}}) {
        Request r;
        r.file_path = path;
        // The same border as in the estimate the test makes below; with different borders the two
        // need not agree.
        r.border_percentage = 10.0;
        r.use_batch_params = c.use_table;
        r.batch_per_image_params = {{c.key, stored}};
        const Outcome out = load(r);
        ASSERT_EQ(out.results.size(), 1u);
        const ImageLoadResult& res = out.results[0];
        const film::FilmParameters estimate =
            film::estimate_film_parameters(res.density_image, {.border_percentage = 10.0});
        EXPECT_EQ(res.d_min, c.from_table ? stored.d_min : estimate.d_min) << c.use_table << c.key;
        EXPECT_EQ(res.d_max, c.from_table ? stored.d_max : estimate.d_max) << c.use_table << c.key;
    }
}

TEST(ImageLoaderThread, RawSourceSizeIsTheFullImageBeforeFastReduction) {
    fx::TempDir dir;
    fx::write_patch_dng(dir / "frame.DNG", "RGGB");
    Request r;
    r.file_path = (dir / "frame.DNG").string();
    r.view_width = 24;
    r.view_height = 16;
    const Outcome out = load(r);
    ASSERT_EQ(out.results.size(), 1u) << (out.errors.empty() ? "" : out.errors[0]);
    const ImageLoadResult& res = out.results[0];
    // The original size is that of the image as decoded, here half the source in each direction;
    // the source size keeps the full 48 x 32.
    EXPECT_EQ(std::make_pair(res.original_width, res.original_height), std::make_pair(24, 16));
    EXPECT_EQ(std::make_pair(res.source_width, res.source_height), std::make_pair(48, 32));
}

TEST(ImageLoaderThread, DecodeFailuresReportTheirMessage) {
    fx::TempDir dir;
    // Of the four paths only this one exists. That "notes" still reports its format, not a missing
    // file, shows that the extension is judged before the file is opened.
    fx::write_file(dir / "picture.png", "x");
    const std::string missing_tif = (dir / "gone.tif").string();
    struct Case {
        std::string path;
        std::string message;  // the start of the message
    };
    const Case cases[] = {
        {(dir / "picture.png").string(), "Unsupported file format: .png"},
        {(dir / "notes").string(), "Unsupported file format: "},
        {(dir / "frame.JPG").string(), "Could not read image file"},
        {missing_tif, "No such file"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so that the count of one logged error below is not raised
        // by the cases before it.
        fx::LogCapture logs;
        Request r;
        r.file_path = c.path;
        const Outcome out = load(r);
        ASSERT_EQ(out.results.size(), 0u) << c.path;
        ASSERT_EQ(out.errors.size(), 1u) << c.path;
        // rfind from position 0 can match only at the start, which makes this a test for a prefix;
        // the rest of the message is left open.
        EXPECT_EQ(out.errors[0].rfind(c.message, 0), 0u) << out.errors[0];
        const auto logged = logs.matching("functionalities.image_loader_thread", "Error loading image");
        ASSERT_EQ(logged.size(), 1u) << c.path;
        EXPECT_EQ(logged[0].level, applog::Level::ERROR);
        EXPECT_NE(logged[0].trace.find(out.errors[0]), std::string::npos) << logged[0].trace;
        // A file that cannot be decoded is an expected failure: it is logged and reported, but
        // leaves no crash record, unlike the failures in the next test.
        EXPECT_EQ(crash_records(logs.records(), ""), 0u) << c.path;
    }
}

TEST(ImageLoaderThread, OtherFailuresGoToTheCrashCaptureAndEmitTheInternalMarker) {
    fx::TempDir dir;
    write_negative_tiff(dir / "neg.tif", 30, 40);
    {
        fx::LogCapture logs;
        ImageLoaderThread loader;  // no set_params
        Outcome out;
        record(loader, out);
        run_to_end(loader);
        // The receiver gets only the marker; what kind of failure it was is found in the crash
        // record alone.
        EXPECT_EQ(out.errors, std::vector<std::string>{ERROR_INTERNAL});
        EXPECT_EQ(out.results.size(), 0u);
        EXPECT_EQ(crash_records(logs.records(), "RuntimeError"), 1u);
    }
    {
        // A view without height fails while the preview is sized, after decoding.
        fx::LogCapture logs;
        Request r;
        r.file_path = (dir / "neg.tif").string();
        r.view_height = 0;
        const Outcome out = load(r);
        EXPECT_EQ(out.errors, std::vector<std::string>{ERROR_INTERNAL});
        EXPECT_EQ(crash_records(logs.records(), "ZeroDivisionError"), 1u);
    }
}

TEST(ImageLoaderThread, LensCorrectionRunsOnlyWithLensInfoAndEnabledParameters) {
    fx::TempDir dir;
    write_negative_tiff(dir / "neg.tif", 30, 40);
    lens::LensCorrectionParams params;
    params.camera_make = "Nobody";  // too little to correct with: the correction declines
    const lens::LensInfo info{"Nobody", "Nothing", "Nobody", "None"};
    struct Case {
        bool enabled;
        bool with_info;
        bool tried;
    };
    for (const Case& c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false}}) {
        // `params` is shared by the cases, so the flag has to be set before it is assigned to the
        // request below.
        params.enabled = c.enabled;
        Request r;
        r.file_path = (dir / "neg.tif").string();
        r.view_width = 40;
        r.view_height = 30;
        r.calibration_params = params;
        if (c.with_info) r.lens_info = info;
        fx::LogCapture logs;
        const Outcome out = load(r);
        ASSERT_EQ(out.results.size(), 1u);
        const ImageLoadResult& res = out.results[0];
        // The correction declines even when it is tried, so the images look the same in all three
        // cases. Only the log of the lens correction tells whether it was called.
        EXPECT_EQ(logs.matching("functionalities.lens_correction", "").empty(), !c.tried)
            << c.enabled << c.with_info;
        EXPECT_FALSE(res.lens_correction_applied);
        EXPECT_NE(res.corrected_preview.data, res.input_image_preview.data);
        EXPECT_TRUE(same_values(res.corrected_preview, res.input_image_preview));
    }
}

TEST(ImageLoaderThread, TerminateEndsTheLoadSilentlyAndNeverKillsTheThread) {
    fx::TempDir dir;
    write_negative_tiff(dir / "neg.tif", 60, 80);
    Request r;
    r.file_path = (dir / "neg.tif").string();
    {
        // The worker's own terminate: the next GPU dispatch is cancelled, nothing is
        // emitted and nothing reaches the crash capture.
        fx::LogCapture logs;
        ImageLoaderThread loader;
        set(loader, r);
        Outcome out;
        record(loader, out);
        std::atomic<bool> once{false};
        // Acts on the first dispatch only. Declared after the loader and `once`, the hook is
        // destroyed before them, so its lambda cannot be called with references to objects already
        // gone.
        DispatchHook hook([&](const auto&) {
            if (!once.exchange(true)) loader.terminate();
        });
        run_to_end(loader);
        // Shows that a dispatch took place and terminate() was called; without this, the missing
        // signals could have another cause.
        EXPECT_TRUE(once);
        EXPECT_EQ(out.signal_count(), 0u);
        EXPECT_EQ(crash_records(logs.records(), ""), 0u);
    }
    {
        // QThread::terminate through the base class does not kill the run mid-dispatch:
        // it runs to its end.
        ImageLoaderThread loader;
        set(loader, r);
        Outcome out;
        record(loader, out);
        std::atomic<bool> once{false};
        DispatchHook hook([&](const auto&) {
            // QThread::terminate is not virtual, so the cast is what selects it; called on the
            // loader itself, the name would find the worker's own terminate.
            if (!once.exchange(true)) static_cast<QThread&>(loader).terminate();
        });
        run_to_end(loader);
        EXPECT_EQ(out.results.size(), 1u);
    }
}

TEST(ImageLoaderThread, OvertakenLoadersRunSideBySideAndDeleteThemselvesWhenDone) {
    fx::TempDir dir;
    write_negative_tiff(dir / "a.tif", 60, 80);
    write_negative_tiff(dir / "b.tif", 50, 70);
    // Declared outside the loaders' lifetime, because the recording lambdas write here until both
    // loaders are gone.
    Outcome out_a, out_b;
    auto* a = new ImageLoaderThread;
    auto* b = new ImageLoaderThread;
    Request r;
    r.file_path = (dir / "a.tif").string();
    set(*a, r);
    r.file_path = (dir / "b.tif").string();
    set(*b, r);
    record(*a, out_a);
    record(*b, out_b);
    // These turn null when their loader is deleted. Once started, the loaders may delete
    // themselves, so the test looks at these and no longer at `a` and `b`.
    QPointer<ImageLoaderThread> pa(a), pb(b);
    // QThread::finished has to be named in full: ImageLoaderThread::finished is the signal that
    // carries the result, and it comes from a thread still running. deleteLater needs the event
    // loop, so the deletion happens while the test waits below.
    for (ImageLoaderThread* loader : {a, b})
        QObject::connect(loader, &QThread::finished, loader, &QObject::deleteLater);
    a->start();
    b->start();
    ASSERT_TRUE(wait_until([&] { return !pa && !pb; }));
    EXPECT_EQ(out_a.results.size(), 1u);
    EXPECT_EQ(out_b.results.size(), 1u);
    // Together with one result from each, a total of two leaves no room for an error or a second
    // signal from either.
    EXPECT_EQ(out_a.signal_count() + out_b.signal_count(), 2u);
}

// Nothing is recorded or compared: the test passes by reaching its end, as the destructor must
// return only after the run is over.
TEST(ImageLoaderThread, DestroyingARunningLoaderWaitsForItsEnd) {
    fx::TempDir dir;
    write_negative_tiff(dir / "neg.tif", 60, 80);
    Request r;
    r.file_path = (dir / "neg.tif").string();
    auto* loader = new ImageLoaderThread;
    set(*loader, r);
    loader->start();
    delete loader;  // a running QThread destroyed would abort the process
    drain_events();
}
