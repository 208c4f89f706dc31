// The main window's use of the workers, compressed: processing runs restarted as fast as
// the controls could change while a session is analysed and frames are loaded and
// overtaken. Nothing may crash, and no thread may be left running.
#include <gtest/gtest.h>

#include <QPointer>

#include <memory>

#include "functionalities/batch_analyzer.h"
#include "functionalities/image_loader_thread.h"
#include "functionalities/processing_thread.h"
#include "tests/support/synthetic_negative.h"
#include "tests/support/test_support.h"
#include "tests/workers/workers_fixture.h"
#include "velmora/thread_registry.h"

using namespace velmora;
using namespace velmora::workers;
using namespace workers_tests;
namespace fx = velmora::testing;

namespace {

// Processing runs started, however long they take on the machine at hand.
constexpr int RUNS = 400;
// Every so many runs one is left to complete.
constexpr int COMPLETED_EVERY = 50;
// Steps at most: a step whose stopped run has not ended within 100 ms starts none.
constexpr int MAX_STEPS = 2000;

}  // namespace

TEST(WorkersStress, ProcessingRestartsDuringAnalysisAndLoadsLeaveNothingRunning) {
    fx::TempDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) {
        files.push_back((dir / ("f" + std::to_string(i) + ".tif")).string());
        write_negative_tiff(files.back(), 200 + i, 300);
    }
    const cv::Mat preview = fx::make_negative_ramp(96, 64);
    compute::PrintParams print;
    print.alpha = 3.0;
    print.d_min = {0.25, 0.55, 0.8};
    print.d_max = {1.35, 1.75, 2.1};
    print.d_offset = -0.7;

    int processed = 0, errors = 0, batch_finished = 0;
    auto* analyzer = new BatchAnalyzer(files);
    QPointer<BatchAnalyzer> analyzer_alive(analyzer);
    QObject::connect(analyzer, &BatchAnalyzer::finished, analyzer,
                     [&](const std::vector<BatchFileResult>&) { ++batch_finished; });
    QObject::connect(analyzer, &QThread::finished, analyzer, &QObject::deleteLater);
    analyzer->start();

    // As the main window: the current processing thread is stopped and, once it has
    // ended, replaced; one still running after 100 ms is retried later.
    std::vector<std::unique_ptr<ProcessingThread>> retired;
    auto current = std::make_unique<ProcessingThread>();
    auto connect_processing = [&](ProcessingThread* t) {
        QObject::connect(t, &ProcessingThread::finished, t, [&](const cv::Mat&) { ++processed; });
        QObject::connect(t, &ProcessingThread::error, t, [&](const QString&) { ++errors; });
    };
    connect_processing(current.get());
    std::vector<QPointer<ImageLoaderThread>> loaders;
    ImageLoaderThread* latest_loader = nullptr;

    int runs = 0;
    bool analysis_overlapped = false;
    for (int step = 0; runs < RUNS && step < MAX_STEPS; ++step) {
        if (current->isRunning()) {
            current->stop();
            if (!current->wait(100)) {
                drain_events();
                continue;
            }
            current->disconnect(current.get());
            retired.push_back(std::move(current));
            current = std::make_unique<ProcessingThread>();
            connect_processing(current.get());
        }
        print.model_type = step % 2 ? compute::PaperModel::Richards : compute::PaperModel::Sigmoid;
        print.chroma = 1.0 + step % 3 * 0.1;
        current->set_parameters(preview, print);
        current->start();
        // Now and then a run is left to complete.
        if (++runs % COMPLETED_EVERY == 0) {
            EXPECT_TRUE(current->wait(fx::EVENT_WAIT_MS));
        }
        if (analyzer_alive && analyzer_alive->isRunning()) analysis_overlapped = true;

        if (step % 7 == 0) {
            // A newer frame load overtakes the previous one, which is kept until its end.
            if (latest_loader)
                velmora::app::keep_until_finished(latest_loader,
                                                  [loader = latest_loader] { loader->terminate(); });
            latest_loader = new ImageLoaderThread;
            latest_loader->set_params({.file_path = files[step % files.size()],
                                       .view_width = 64,
                                       .view_height = 48});
            loaders.emplace_back(latest_loader);
            latest_loader->start();
        }
        drain_events();
    }

    // Closing: stop and wait for everything, delete what is left.
    current->stop();
    ASSERT_TRUE(current->wait(fx::EVENT_WAIT_MS));
    if (latest_loader) {
        latest_loader->wait(fx::EVENT_WAIT_MS);
        latest_loader->deleteLater();
    }
    ASSERT_TRUE(wait_until([&] { return !analyzer_alive; }, fx::EVENT_WAIT_MS)) << "analysis did not end";
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& l : loaders)
                if (l) return false;
            return true;
        },
        fx::EVENT_WAIT_MS));
    for (const auto& t : retired) EXPECT_FALSE(t->isRunning());
    EXPECT_FALSE(current->isRunning());
    EXPECT_EQ(batch_finished, 1);
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(runs, RUNS);
    EXPECT_GE(processed, RUNS / COMPLETED_EVERY);
    EXPECT_TRUE(analysis_overlapped);
    RecordProperty("processing_runs", runs);
    RecordProperty("processed", processed);
}
