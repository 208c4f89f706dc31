// BatchAnalyzer: the order of its signals, per-file failures, stopping between files,
// the analysis image's reduction, thumbnail sizes and the safe terminate.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include <opencv2/imgcodecs.hpp>

#include "functionalities/batch_analyzer.h"
#include "tests/support/test_support.h"
#include "tests/support/tiff_fixtures.h"
#include "tests/workers/workers_fixture.h"

using namespace velmora;
using velmora::workers::BatchAnalyzer;
using velmora::workers::BatchFileResult;
using namespace workers_tests;
namespace fx = velmora::testing;

namespace {

std::string name_of(const QString& path) {
    return std::filesystem::path(path.toStdString()).filename().string();
}

// Records every signal of the analyzer as the GUI thread receives it.
struct Recorder {
    EventLog log;
    std::vector<BatchFileResult> done;
    std::optional<std::vector<BatchFileResult>> finished;

    explicit Recorder(BatchAnalyzer& analyzer) {
        QObject::connect(&analyzer, &BatchAnalyzer::file_done, &analyzer,
                         [this](const QString& path, const BatchFileResult& r) {
                             log.add("done " + name_of(path));
                             done.push_back(r);
                         });
        QObject::connect(&analyzer, &BatchAnalyzer::file_error, &analyzer,
                         [this](const QString& path, const QString& message) {
                             log.add("error " + name_of(path) + ": " + message.toStdString());
                         });
        QObject::connect(&analyzer, &BatchAnalyzer::progress, &analyzer, [this](int d, int t) {
            log.add("progress " + std::to_string(d) + "/" + std::to_string(t));
        });
        QObject::connect(&analyzer, &BatchAnalyzer::finished, &analyzer,
                         [this](const std::vector<BatchFileResult>& r) {
                             log.add("finished " + std::to_string(r.size()));
                             finished = r;
                         });
    }
};

bool same_buffer(const cv::Mat& a, const cv::Mat& b) { return a.data == b.data && a.size() == b.size(); }

// A 50 x 60 scan of 16-bit samples whose part inside the default border (rows 5..44,
// columns 6..53) is one colour and whose border ring another: the film values are the
// inner colour's densities, known without the analysis.
const cv::Vec3w INNER{32768, 16384, 8192}, RING{58982, 58982, 58982};

void write_framed_scan(const std::string& path) {
    cv::Mat scan(50, 60, CV_16UC3, cv::Scalar(RING[0], RING[1], RING[2]));
    scan(cv::Range(5, 45), cv::Range(6, 54)).setTo(cv::Scalar(INNER[0], INNER[1], INNER[2]));
    fx::write_tiff(path, scan);
}

double density_of(std::uint16_t sample) { return -std::log10(sample / 65535.0); }

}  // namespace

TEST(BatchAnalyzer, SignalsComeInFileOrderAndAFailedFileOnlyReportsItsMessage) {
    fx::TempDir dir;
    const std::string a = (dir / "a.tif").string(), c = (dir / "c.jpg").string();
    write_framed_scan(a);
    ASSERT_TRUE(cv::imwrite(c, cv::Mat(30, 40, CV_8UC3, cv::Scalar(40, 90, 160))));
    const std::string notes = (dir / "notes.png").string();

    BatchAnalyzer analyzer({a, notes, c});
    Recorder rec(analyzer);
    ::testing::internal::CaptureStderr();
    run_to_end(analyzer);
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(rec.log.events,
              (std::vector<std::string>{"done a.tif", "progress 1/3",
                                        "error notes.png: Unsupported format: .png", "progress 2/3",
                                        "done c.jpg", "progress 3/3", "finished 2"}));
    EXPECT_NE(err.find(notes), std::string::npos) << err;
    EXPECT_NE(err.find("ValueError: Unsupported format: .png"), std::string::npos) << err;

    ASSERT_TRUE(rec.finished);
    const auto& results = *rec.finished;
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].path, a);
    EXPECT_EQ(results[0].filename, "a.tif");
    EXPECT_EQ(results[1].path, c);
    EXPECT_EQ(results[1].filename, "c.jpg");
    // file_done hands over the very record that the final list holds.
    EXPECT_TRUE(same_buffer(rec.done[0].thumbnail, results[0].thumbnail));

    // Densities of the whole analysis image, border included; film values measured
    // inside the default border of 10 per cent: the inner colour alone, whose hybrid
    // estimate is its density, with d_max the least gap above it.
    const cv::Mat& density = results[0].density;
    ASSERT_EQ(density.size(), cv::Size(60, 50));
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(density.at<cv::Vec3f>(0, 0)[c], density_of(RING[c]), 1e-6);
        EXPECT_NEAR(density.at<cv::Vec3f>(25, 30)[c], density_of(INNER[c]), 1e-6);
        EXPECT_NEAR(results[0].d_min[c], density_of(INNER[c]), 1e-6);
        EXPECT_NEAR(results[0].d_max[c], density_of(INNER[c]) + 0.0001, 1e-6);
    }
}

TEST(BatchAnalyzer, AnEmptyListOnlyFinishes) {
    BatchAnalyzer analyzer({});
    Recorder rec(analyzer);
    run_to_end(analyzer);
    EXPECT_EQ(rec.log.events, std::vector<std::string>{"finished 0"});
}

TEST(BatchAnalyzer, StopFinishesTheCurrentFileAndTouchesNoOther) {
    fx::TempDir dir;
    std::vector<std::string> files;
    for (int i = 1; i <= 5; ++i) {
        files.push_back((dir / ("f" + std::to_string(i) + ".tif")).string());
        write_negative_tiff(files.back(), 32, 48);
    }
    BatchAnalyzer analyzer(files);
    Recorder rec(analyzer);
    // Once the first file is done, the first GPU dispatch belongs to the second file:
    // the stop request lands in the middle of its analysis.
    std::atomic<bool> first_done{false}, stopped{false};
    QObject::connect(&analyzer, &BatchAnalyzer::progress, &analyzer,
                     [&](int done, int) { if (done == 1) first_done = true; }, Qt::DirectConnection);
    DispatchHook hook([&](const auto&) {
        if (first_done && !stopped.exchange(true)) analyzer.stop();
    });
    run_to_end(analyzer);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(rec.log.events, (std::vector<std::string>{"done f1.tif", "progress 1/5", "done f2.tif",
                                                        "progress 2/5", "finished 2"}));

    // A stop before the start: the run ends at its first check.
    BatchAnalyzer early(files);
    Recorder early_rec(early);
    early.stop();
    run_to_end(early);
    EXPECT_EQ(early_rec.log.events, std::vector<std::string>{"finished 0"});
}

TEST(BatchAnalyzer, TerminateCancelsTheCurrentFileWithoutASignalForIt) {
    fx::TempDir dir;
    std::vector<std::string> files;
    for (int i = 1; i <= 3; ++i) {
        files.push_back((dir / ("f" + std::to_string(i) + ".tif")).string());
        write_negative_tiff(files.back(), 32, 48);
    }
    BatchAnalyzer analyzer(files);
    Recorder rec(analyzer);
    std::atomic<bool> first_done{false}, terminated{false};
    QObject::connect(&analyzer, &BatchAnalyzer::progress, &analyzer,
                     [&](int done, int) { if (done == 1) first_done = true; }, Qt::DirectConnection);
    DispatchHook hook([&](const auto&) {
        if (first_done && !terminated.exchange(true)) analyzer.terminate();
    });
    fx::LogCapture logs;
    ::testing::internal::CaptureStderr();
    run_to_end(analyzer);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rec.log.events, (std::vector<std::string>{"done f1.tif", "progress 1/3", "finished 1"}));
    EXPECT_EQ(err.find("Error analysing"), std::string::npos) << err;
    EXPECT_EQ(crash_records(logs.records(), ""), 0u);
}

TEST(BatchAnalyzer, ReducesLargeImagesAndCutsThumbnailsToSize) {
    fx::TempDir dir;
    const std::string wide = (dir / "wide.tif").string(), small = (dir / "small.tif").string();
    const std::string large = (dir / "large.jpg").string();
    write_negative_tiff(wide, 321, 480);
    write_negative_tiff(small, 150, 200);
    // JPEG files are not decimated while read: 1,250,000 pixels are reduced by area
    // averaging to 894 x 1118 (each side times sqrt(0.8), halves to even).
    ASSERT_TRUE(cv::imwrite(large, cv::Mat(1000, 1250, CV_8UC3, cv::Scalar(30, 60, 90))));

    struct Case {
        double border;
        cv::Size wide_thumbnail, small_thumbnail;
    };
    for (const Case& c : {Case{10.0, {192, 128}, {160, 120}}, Case{5.0, {216, 144}, {180, 136}},
                          Case{0.0, {240, 160}, {200, 150}}}) {
        std::vector<std::string> files{wide, small};
        if (c.border == 10.0) files.push_back(large);
        BatchAnalyzer analyzer(files, c.border);
        Recorder rec(analyzer);
        run_to_end(analyzer);
        ASSERT_TRUE(rec.finished) << c.border;
        const auto& r = *rec.finished;
        ASSERT_EQ(r.size(), files.size()) << c.border;

        // 321 x 480: t = 0.5, and 160.5 goes to the even 160.
        EXPECT_EQ(r[0].thumb_source.size(), cv::Size(240, 160));
        EXPECT_EQ(r[0].thumb_source.type(), CV_32FC3);
        EXPECT_TRUE(r[0].thumb_source.isContinuous());
        EXPECT_EQ(r[0].density.size(), cv::Size(480, 321));
        EXPECT_EQ(r[0].thumbnail.size(), c.wide_thumbnail) << c.border;
        // 150 x 200 is its own thumbnail source, values untouched.
        EXPECT_EQ(cv::norm(r[1].thumb_source, workers::_load_image(small, true), cv::NORM_INF), 0.0);
        EXPECT_EQ(r[1].thumbnail.size(), c.small_thumbnail) << c.border;
        if (c.border == 10.0) {
            EXPECT_EQ(r[2].density.size(), cv::Size(1118, 894));
            EXPECT_EQ(r[2].thumb_source.size(), cv::Size(240, 192));
        }

        // The first thumbnail is a positive: the ramp's clear (dark-scene) end prints
        // darker than its dense end.
        const cv::Mat& t = r[0].thumbnail;
        const double left = cv::mean(t.colRange(0, t.cols / 4))[1];
        const double right = cv::mean(t.colRange(t.cols * 3 / 4, t.cols))[1];
        EXPECT_LT(left + 0.2, right) << c.border;
    }
}
