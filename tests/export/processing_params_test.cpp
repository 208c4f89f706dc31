// The processing parameters of a frame, and the export's processing of a whole image.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "compute/interface.h"
#include "functionalities/frame_manager.h"
#include "gui_components/util_paper.h"
#include "misc/errors.h"
#include "tests/export/export_fixture.h"
#include "velmora/processing_params.h"

namespace velmora::app {
namespace {

using export_tests::negative_samples;
using export_tests::print_params;

// Assigning the settings matters even when they are all defaults: a frame whose params were never
// assigned is refused with a ValueError, as OnlyEnabledLensParametersAreTaken checks.
frames::Frame frame_with(const frames::FrameParams& settings) {
    frames::Frame frame("/scans/a.tif", "a.tif", {}, {});
    frame.params = settings;
    return frame;
}

// Float samples have a full scale of 1.0, so the values stay fractions between 0.08 and 0.8.
cv::Mat negative(int rows, int cols, int channels = 3) {
    cv::Mat values;
    negative_samples(rows, cols, channels, CV_32F).copyTo(values);
    return values;
}

// Size and type are checked first because cv::norm needs them equal. The infinity norm is the
// largest single difference, so 0 means that no sample differs at all. A failed ASSERT here leaves
// only this helper, and the calling test runs on.
void expect_same_pixels(const cv::Mat& a, const cv::Mat& b) {
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.type(), b.type());
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
}

// Each row pairs slider settings with the print parameters they must become. The filter and
// brightness sliders act as powers of two, 2^(value / 100), so 200 gives 4.0 and -100 gives 0.5.
// Chroma is linear at the tested points, 1 + value / 100, so -100 removes colour and 100 doubles
// it.
TEST(ProcessingParams, FromTheFramesStoredSettings) {
    struct Case {
        const char* paper;
        int contrast, cyan, magenta, yellow, brightness, chroma;
        compute::PaperModel model;
        // Expected factors in the order cyan, magenta, yellow; the e7 row's 200, -200, 100 become
        // 4.0, 0.25, 2.0.
        Triple filters;
        double overall, chroma_factor;
    };
    const Case cases[] = {
        {"neutral", 0, 0, 0, 0, 0, 0, compute::PaperModel::Richards, {1.0, 1.0, 1.0}, 1.0, 1.0},
        {"none", 0, 0, 0, 0, 0, 0, compute::PaperModel::Sigmoid, {1.0, 1.0, 1.0}, 1.0, 1.0},
        {"e7", -200, 200, -200, 100, -200, -100, compute::PaperModel::Richards, {4.0, 0.25, 2.0}, 0.25, 0.0},
        {"u3", 200, -100, 0, 200, 200, 100, compute::PaperModel::Richards, {0.5, 1.0, 4.0}, 4.0, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paper);
        frames::FrameParams settings;
        settings.paper_model = c.paper;
        settings.contrast = c.contrast;
        settings.cyan = c.cyan;
        settings.magenta = c.magenta;
        settings.yellow = c.yellow;
        settings.brightness = c.brightness;
        settings.chroma = c.chroma;
        // Multiples of a quarter are exact in binary, so the float settings can be compared for
        // equality with double literals below.
        settings.d_min = {0.25f, 0.5f, 0.75f};
        settings.d_max = {1.5f, 1.75f, 2.0f};
        const ProcessingParams p = _processing_params_from_frame(frame_with(settings), std::nullopt);

        // The curve values are looked up rather than written out, so this checks that the paper
        // name and contrast reach the lookup, not the curve numbers themselves.
        const colour::PaperRenderParams paper = colour::get_paper_render_params(c.paper, c.contrast);
        EXPECT_EQ(p.print.model_type, c.model);
        EXPECT_EQ(p.print.alpha, paper.alpha);
        EXPECT_EQ(p.print.d_offset, paper.d_offset);
        EXPECT_EQ(p.print.richards_shape, paper.shape);
        EXPECT_EQ(p.print.brightness, c.filters);  // exact: 2^2 and 2^-2
        EXPECT_EQ(p.print.overall_brightness, c.overall);
        EXPECT_EQ(p.print.chroma, c.chroma_factor);
        // Gamma has no slider in the table and must stay 1.0 for every paper and setting.
        EXPECT_EQ(p.print.gamma, (Triple{1.0, 1.0, 1.0}));
        EXPECT_EQ(p.print.d_min, (Triple{0.25, 0.5, 0.75}));
        EXPECT_EQ(p.print.d_max, (Triple{1.5, 1.75, 2.0}));
        EXPECT_FALSE(p.lens_correction_params);
    }
}

TEST(ProcessingParams, OnlyEnabledLensParametersAreTaken) {
    lens::LensCorrectionParams lens{.enabled = true, .camera_make = "Canon", .camera_model = "Canon EOS 5D Mark II",
                                    .lens_make = "Canon", .lens_model = "Canon EF 100mm f/2.8L Macro IS USM",
                                    .focal_length = 100.0};
    const frames::Frame frame = frame_with({});
    EXPECT_EQ(_processing_params_from_frame(frame, lens).lens_correction_params, lens);
    // The other fields stay complete, so the switch alone must make the parameters disappear.
    lens.enabled = false;
    EXPECT_FALSE(_processing_params_from_frame(frame, lens).lens_correction_params);
    EXPECT_FALSE(_processing_params_from_frame(frame, std::nullopt).lens_correction_params);

    // Unlike frame_with({}), this frame never has its params assigned, and that must throw instead
    // of printing with defaults.
    frames::Frame unset("/scans/b.tif", "b.tif", {}, {});
    EXPECT_THROW(_processing_params_from_frame(unset, std::nullopt), ValueError);
}

TEST(ProcessingParams, WhatALensCorrectionNeeds) {
    // Aperture is left out on purpose of the table of needs: the request counts as complete
    // without it.
    const lens::LensCorrectionParams full{.enabled = true, .camera_make = "C", .camera_model = "M",
                                          .lens_make = "L", .lens_model = "N", .focal_length = 50.0};
    EXPECT_TRUE(lens_correction_requested(full));
    EXPECT_FALSE(lens_correction_requested(std::nullopt));
    // Blanks one of the five needed fields per pass, starting from the full set each time, so
    // every field is shown to be required by itself. A focal length of 0.0 counts as missing.
    for (int missing = 0; missing < 5; ++missing) {
        lens::LensCorrectionParams p = full;
        if (missing == 0) p.camera_make.clear();
        if (missing == 1) p.camera_model.clear();
        if (missing == 2) p.lens_make.clear();
        if (missing == 3) p.lens_model.clear();
        if (missing == 4) p.focal_length = 0.0;
        EXPECT_FALSE(lens_correction_requested(p)) << missing;
    }
}

TEST(ProcessImageForExport, UnprintedImagesComeBackAsTheyWere) {
    const cv::Mat input = negative(6, 9);
    const cv::Mat same = _process_image_for_export(input, print_params(), false);
    // Equal data pointers mean that the result shares the caller's pixels, so writing into it
    // would change the input as well.
    EXPECT_EQ(same.data, input.data);  // used directly, no copy

    // A 9-column cut from a 12-column image keeps the wide row step: 144 bytes from row to row for
    // 108 bytes of pixels. Such an image is not continuous, so it must come back as a packed copy
    // with the same values.
    const cv::Mat strided = negative(6, 12)(cv::Rect(2, 1, 9, 4));
    const cv::Mat copied = _process_image_for_export(strided, print_params(), false);
    EXPECT_TRUE(copied.isContinuous());
    expect_same_pixels(copied, strided.clone());
}

// Every sample count prints as the banded export takes it: grey in all three
// channels, samples after the third dropped.
TEST(ProcessImageForExport, AnySampleCountPrintsAsItsFirstThreeChannels) {
    const ProcessingParams p = print_params();
    const cv::Mat four = negative(5, 7, 4);
    cv::Mat three;
    // Builds the expected input by dropping the fourth sample without blending it into the others.
    cv::cvtColor(four, three, cv::COLOR_RGBA2RGB);
    expect_same_pixels(_process_image_for_export(four, p), compute::simulate_print(three, p.print));

    const cv::Mat grey = negative(5, 7, 1);
    cv::Mat grey_rgb;
    cv::merge(std::vector<cv::Mat>{grey, grey, grey}, grey_rgb);
    expect_same_pixels(_process_image_for_export(grey, p), compute::simulate_print(grey_rgb, p.print));
    // Even with printing off, a grey image is widened to three equal channels, so the result does
    // not have the input's type here.
    expect_same_pixels(_process_image_for_export(grey, p, false), grey_rgb);
}

TEST(ProcessImageForExport, LensCorrectionWhenRequestedAndPossible) {
    const cv::Mat input = negative(80, 120);
    ProcessingParams p = print_params();
    // The print without any correction, which the three unusable calibrations below must reproduce
    // exactly.
    const cv::Mat plain = compute::simulate_print(input, p.print);

    const lens::LensCorrectionParams known{.enabled = true, .camera_make = "Canon",
                                           .camera_model = "Canon EOS 5D Mark II", .lens_make = "Canon",
                                           .lens_model = "Canon EF 100mm f/2.8L Macro IS USM",
                                           .focal_length = 100.0, .aperture = 2.8};
    // The first two lack a needed field, so no correction is requested. The third is complete but
    // names an unknown camera maker, so it gets past that check and must still fall back to the
    // plain print without throwing.
    lens::LensCorrectionParams no_lens_model = known, no_focal_length = known, unknown_camera = known;
    no_lens_model.lens_model.clear();
    no_focal_length.focal_length = 0.0;
    unknown_camera.camera_make = "Nobody";
    for (const auto& lens : {no_lens_model, no_focal_length, unknown_camera}) {
        p.lens_correction_params = lens;
        expect_same_pixels(_process_image_for_export(input, p), plain);
    }

    p.lens_correction_params = known;
    // Correcting without printing isolates the lens step. It must change the pixels, and printing
    // its result must equal the one-call export, which fixes the order: the lens is corrected on
    // the negative, before the print.
    const cv::Mat corrected = _process_image_for_export(input, p, false);
    EXPECT_GT(cv::norm(corrected, input, cv::NORM_INF), 0.0);
    expect_same_pixels(_process_image_for_export(input, p), compute::simulate_print(corrected, p.print));
}

}  // namespace
}  // namespace velmora::app
