// ProcessingThread: what each run emits, how its inputs are stored and read, stopping
// at every stage, failures through the crash capture, reuse and destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "compute/interface.h"
#include "functionalities/processing_thread.h"
#include "misc/constants.h"
#include "tests/support/synthetic_negative.h"
#include "tests/compute/compute_test_util.h"
#include "tests/support/test_support.h"
#include "tests/workers/workers_fixture.h"

using namespace velmora;
using velmora::workers::ProcessingThread;
using namespace workers_tests;
namespace fx = velmora::testing;

namespace {

struct Outcome {
    std::vector<cv::Mat> images;
    std::vector<std::string> errors;
    std::size_t signal_count() const { return images.size() + errors.size(); }
};

void record(ProcessingThread& thread, Outcome& out) {
    QObject::connect(&thread, &ProcessingThread::finished, &thread,
                     [&out](const cv::Mat& image) { out.images.push_back(image); });
    QObject::connect(&thread, &ProcessingThread::error, &thread,
                     [&out](const QString& m) { out.errors.push_back(m.toStdString()); });
}

cv::Mat negative() { return fx::make_negative_ramp(24, 8); }

// Film densities of that ramp, roughly.
compute::PrintParams ramp_print() {
    compute::PrintParams params;
    params.alpha = 1.0;
    params.d_min = {0.25, 0.55, 0.8};
    params.d_max = {1.35, 1.75, 2.1};
    return params;
}

// A flat grey negative of density 0.5 and print parameters that put it at the centre of
// the paper curve (u = 0): the sigmoid prints it at reflectance 0.5, the neutral Richards
// paper at 10^-(0.03 + 3.97 * 0.5^2.5) = 0.18544 (its soft limit changes that by less
// than 1e-4). Over film densities 0..1 with gamma 1, u = D + d_offset + half offset.
struct Centre {
    cv::Mat negative = cv::Mat(6, 5, CV_32FC3, cv::Scalar::all(std::pow(10.0, -0.5)));
    compute::PrintParams params;
    explicit Centre(compute::PaperModel model) {
        params.model_type = model;
        params.alpha = 3.0;
        params.d_offset = -0.5 - (model == compute::PaperModel::Richards ? HALF_OFFSET_RICHARDS[1]
                                                                          : HALF_OFFSET_SIG);
    }
};

}  // namespace

TEST(ProcessingThread, WithoutAnImageTheRunReportsIt) {
    for (const bool with_parameters : {true, false}) {
        ProcessingThread thread;
        if (with_parameters) thread.set_parameters(std::nullopt, compute::PrintParams{});
        Outcome out;
        record(thread, out);
        run_to_end(thread);
        EXPECT_EQ(out.errors, std::vector<std::string>{"No input image available"});
        EXPECT_TRUE(out.images.empty());
    }
}

TEST(ProcessingThread, EmitsTheDisplayEncodedPrint) {
    struct Case {
        compute::PaperModel model;
        double chroma;
        Triple gamma;  // never reaches the print
        int depth;
        float linear;  // the print's reflectance
    };
    const Case cases[] = {
        {compute::PaperModel::Sigmoid, 1.0, {1, 1, 1}, CV_32F, 0.5f},
        {compute::PaperModel::Sigmoid, 1.3, {2.2, 2.2, 2.2}, CV_32F, 0.5f},
        {compute::PaperModel::Richards, 0.99, {1, 1, 1}, CV_32F, 0.18544f},
        {compute::PaperModel::Richards, 1.0, {0.5, 0.5, 0.5}, CV_64F, 0.18544f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.model));
        Centre centre(c.model);
        centre.params.chroma = c.chroma;
        centre.params.gamma = c.gamma;
        cv::Mat input;
        centre.negative.convertTo(input, c.depth);
        ProcessingThread thread;
        thread.set_parameters(input, centre.params);
        input.setTo(0.9);  // the thread works on its own copy
        Outcome out;
        record(thread, out);
        fx::DispatchLog log;
        run_to_end(thread);
        ASSERT_EQ(out.images.size(), 1u);
        ASSERT_TRUE(out.errors.empty()) << out.errors[0];
        const cv::Mat& image = out.images[0];
        EXPECT_EQ(image.type(), CV_32FC3);
        EXPECT_EQ(image.size(), cv::Size(5, 6));
        EXPECT_TRUE(image.isContinuous());
        // A grey print stays grey whatever the chroma; it comes out sRGB-encoded.
        const double encoded = fx::srgb_encode(c.linear);
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x)
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_NEAR(image.at<cv::Vec3f>(y, x)[ch], encoded, 2e-4) << y << " " << x;
        std::vector<std::string> entries;
        for (const auto& r : log.records()) entries.push_back(r.entry);
        const bool chroma_step = c.chroma != 1.0;
        EXPECT_EQ(std::count(entries.begin(), entries.end(), "chroma_adjustment"), chroma_step ? 1 : 0);
    }
}

TEST(ProcessingThread, ChromaIsAStepAfterThePrint) {
    // Filter factors tint the grey; chroma 0 takes each pixel back to the grey of its
    // luminance, so the three channels agree again.
    Centre centre(compute::PaperModel::Sigmoid);
    centre.params.brightness = {1.3, 1.0, 0.7};
    for (const double chroma : {1.0, 0.0}) {
        centre.params.chroma = chroma;
        ProcessingThread thread;
        thread.set_parameters(centre.negative, centre.params);
        Outcome out;
        record(thread, out);
        run_to_end(thread);
        ASSERT_EQ(out.images.size(), 1u);
        const cv::Vec3f px = out.images[0].at<cv::Vec3f>(2, 2);
        if (chroma == 0.0) {
            EXPECT_EQ(px[0], px[1]);
            EXPECT_EQ(px[1], px[2]);
        } else {
            EXPECT_GT(px[0], px[1] + 0.05f);
            EXPECT_LT(px[2], px[1] - 0.05f);
        }
    }
}

TEST(ProcessingThread, AStopAtAnyStageEmitsNothing) {
    {
        // Before start, with no new parameters after it.
        ProcessingThread thread;
        thread.set_parameters(negative(), ramp_print());
        thread.stop();
        Outcome out;
        record(thread, out);
        run_to_end(thread);
        EXPECT_EQ(out.signal_count(), 0u);
        // New parameters clear the stop: the same instance runs again.
        thread.set_parameters(negative(), ramp_print());
        run_to_end(thread);
        EXPECT_EQ(out.images.size(), 1u);
    }
    for (const char* entry : {"simulate_print", "chroma_adjustment", "gamma_correction"}) {
        // During a kernel: the kernel's current dispatch ends, nothing is emitted.
        fx::LogCapture logs;
        ProcessingThread thread;
        compute::PrintParams params = ramp_print();
        params.model_type = compute::PaperModel::Richards;
        params.chroma = 1.5;
        thread.set_parameters(negative(), params);
        Outcome out;
        record(thread, out);
        std::atomic<bool> stopped{false};
        DispatchHook hook([&](const compute::kernels::DispatchRecord& r) {
            if (r.entry == entry && !stopped.exchange(true)) thread.stop();
        });
        run_to_end(thread);
        EXPECT_TRUE(stopped) << entry;
        EXPECT_EQ(out.signal_count(), 0u) << entry;
        EXPECT_EQ(crash_records(logs.records(), ""), 0u) << entry;
    }
}

TEST(ProcessingThread, AFailureGoesToTheCrashCaptureUnlessAStopCameFirst) {
    cv::Mat four(8, 8, CV_32FC4, cv::Scalar(0.5, 0.5, 0.5, 1.0));
    {
        fx::LogCapture logs;
        ProcessingThread thread;
        thread.set_parameters(four, ramp_print());
        Outcome out;
        record(thread, out);
        run_to_end(thread);
        EXPECT_EQ(out.errors, std::vector<std::string>{ERROR_INTERNAL});
        EXPECT_TRUE(out.images.empty());
        EXPECT_EQ(crash_records(logs.records(), "tone kernels support at most 3 channels, got 4"), 1u);
    }
    {
        // The stop lands just before the print is attempted (at its debug record).
        fx::LogCapture logs;
        ProcessingThread thread;
        thread.set_parameters(four, ramp_print());
        Outcome out;
        record(thread, out);
        LogHook hook([&](const applog::Record& r) {
            if (r.logger == "functionalities.processing_thread" && r.message.rfind("d_min:", 0) == 0)
                thread.stop();
        });
        run_to_end(thread);
        EXPECT_EQ(out.signal_count(), 0u);
        EXPECT_EQ(crash_records(logs.records(), ""), 0u);
    }
}

TEST(ProcessingThread, DestroyingARunningThreadWaitsForItsEnd) {
    auto* thread = new ProcessingThread;
    thread->set_parameters(fx::make_negative_ramp(256, 256), ramp_print());
    thread->start();
    delete thread;
    drain_events();
}
