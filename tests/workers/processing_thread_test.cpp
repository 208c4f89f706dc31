// ProcessingThread: what each run emits, how its inputs are stored and read, stopping
// at every stage, failures through the crash capture, reuse and destruction.
#include <gtest/gtest.h>

#include <atomic>

#include "compute/interface.h"
#include "functionalities/processing_thread.h"
#include "gui_components/util.h"
#include "misc/constants.h"
#include "tests/support/synthetic_negative.h"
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

const std::vector<float> D_MIN{0.25f, 0.55f, 0.8f}, D_MAX{1.35f, 1.75f, 2.1f};

bool same_values(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

}  // namespace

TEST(ProcessingThread, WithoutAnImageTheRunReportsIt) {
    for (const bool with_parameters : {true, false}) {
        ProcessingThread thread;
        if (with_parameters) thread.set_parameters(std::nullopt, std::nullopt, 1.0, 1.0);
        Outcome out;
        record(thread, out);
        run_to_end(thread);
        EXPECT_EQ(out.errors, std::vector<std::string>{"No input image available"});
        EXPECT_TRUE(out.images.empty());
    }
}

TEST(ProcessingThread, PrintsWithTheStoredParameters) {
    const colour::PaperRenderParams paper = colour::get_paper_render_params("neutral", 40);
    const cv::Mat image = negative();
    struct Case {
        std::string model;
        int model_type;
        double chroma;
        std::optional<std::vector<float>> gamma;
        int depth;
    };
    const Case cases[] = {
        {"Richards", 2, 1.0, std::nullopt, CV_32F},
        {"RICHARDS", 2, 1.3, std::vector<float>{2.2f, 2.2f, 2.2f}, CV_32F},
        {"sigmoidal", 0, 0.99, std::nullopt, CV_32F},
        {"", 0, 1.0, std::nullopt, CV_32F},
        {"richards", 2, 1.0, std::nullopt, CV_64F},  // converted value by value
    };
    for (const Case& c : cases) {
        cv::Mat input;
        image.convertTo(input, c.depth);
        ProcessingThread thread;
        thread.set_parameters(input, std::vector<float>{1.1f, 1.0f, 0.9f}, paper.alpha, 1.2, D_MIN,
                              D_MAX, paper.d_offset, c.model, c.gamma, c.chroma, paper.shape);
        input.setTo(0.5);  // the thread works on its own copy
        Outcome out;
        record(thread, out);
        run_to_end(thread);
        ASSERT_EQ(out.images.size(), 1u) << c.model;
        ASSERT_TRUE(out.errors.empty()) << out.errors[0];
        cv::Mat expected = compute::simulate_print(image, {1.1f, 1.0f, 0.9f}, paper.alpha,
                                                   std::vector<float>{1.0f, 1.0f, 1.0f}, 1.2,
                                                   c.model_type, D_MIN, D_MAX, paper.d_offset,
                                                   std::nullopt, 1.0, paper.shape);
        if (c.chroma != 1.0) expected = compute::apply_chroma_adjustment(expected, c.chroma);
        expected = compute::apply_gamma_correction(expected);
        EXPECT_TRUE(same_values(out.images[0], expected)) << c.model << " chroma " << c.chroma;
        EXPECT_TRUE(out.images[0].isContinuous());
    }
}

TEST(ProcessingThread, AStopAtAnyStageEmitsNothing) {
    {
        // Before start, with no new parameters after it.
        ProcessingThread thread;
        thread.set_parameters(negative(), std::nullopt, 1.0, 1.0, D_MIN, D_MAX, 0.0);
        thread.stop();
        Outcome out;
        record(thread, out);
        run_to_end(thread);
        EXPECT_EQ(out.signal_count(), 0u);
        // New parameters clear the stop: the same instance runs again.
        thread.set_parameters(negative(), std::nullopt, 1.0, 1.0, D_MIN, D_MAX, 0.0);
        run_to_end(thread);
        EXPECT_EQ(out.images.size(), 1u);
    }
    for (const char* entry : {"simulate_print", "chroma_adjustment", "gamma_correction"}) {
        // During a kernel: the kernel's current dispatch ends, nothing is emitted.
        fx::LogCapture logs;
        ProcessingThread thread;
        thread.set_parameters(negative(), std::nullopt, 1.0, 1.0, D_MIN, D_MAX, 0.0, "richards",
                              std::nullopt, 1.5);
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
        thread.set_parameters(four, std::nullopt, 1.0, 1.0, D_MIN, D_MAX, 0.0);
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
        thread.set_parameters(four, std::nullopt, 1.0, 1.0, D_MIN, D_MAX, 0.0);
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
    thread->set_parameters(fx::make_negative_ramp(256, 256), std::nullopt, 1.0, 1.0, D_MIN, D_MAX, 0.0);
    thread->start();
    delete thread;
    drain_events();
}
