// BatchAnalyzer: the order of its signals, per-file failures, stopping between files,
// the analysis image's reduction, thumbnail sizes, the safe terminate, and the decodes
// that run ahead of the analysis (their order, their end on a stop, their memory).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <fstream>
#include <thread>

#include <opencv2/imgcodecs.hpp>

#include "functionalities/batch_analyzer.h"
#include "functionalities/decoder_client.h"
#include "functionalities/decoder_transport.h"
#include "compute/interface.h"
#include "tests/compute/compute_test_util.h"
#include "tests/support/decoder_processes.h"
#include "tests/support/negative_scans.h"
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

namespace rt = velmora::decoder_transport;

std::size_t running_decoders() { return fx::decoders_of(::getpid()).size(); }

// No child process left, running or waiting to be reaped.
bool no_child_left() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// The decoder this process runs on the file at `path`; -1 when there is none.
pid_t decoder_reading(const std::string& path) {
    for (const pid_t pid : fx::decoders_of(::getpid())) {
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        for (std::string argument; std::getline(cmdline, argument, '\0');)
            if (argument == path) return pid;
    }
    return -1;
}

// The most decoder processes of this process that ran at once while it watched.
class DecoderWatch {
public:
    DecoderWatch()
        : thread_([this] {
              while (!done_) {
                  const int now = static_cast<int>(running_decoders());
                  most_ = std::max(most_.load(), now);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a pace, not a wait
              }
          }) {}
    ~DecoderWatch() { most(); }
    DecoderWatch(const DecoderWatch&) = delete;
    DecoderWatch& operator=(const DecoderWatch&) = delete;

    int most() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return most_;
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> most_{0};
    std::thread thread_;  // last: it starts once the rest is there
};

// Files of each kind the analysis reads, named `stem` and the kind's extension.
std::vector<std::string> write_one_of_each(const fx::TempDir& dir, const std::string& stem) {
    const std::string raw = (dir / (stem + ".dng")).string(), tiff = (dir / (stem + ".tif")).string(),
                      jpeg = (dir / (stem + ".jpg")).string();
    fx::write_negative_dng(raw);
    write_negative_tiff(tiff, 40, 60);
    fx::write_jpeg_negative(jpeg, 60, 40);
    return {raw, tiff, jpeg};
}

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

struct HangingDecodes {
    fx::ScopedEnv hang{rt::HANG_VARIABLE, "hang.dng,hang.tif,hang.jpg"};
    fx::ScopedEnv limit{velmora::decoding::TIME_LIMIT_VARIABLE, "600"};
    fx::ScopedAvailableMemory plenty{std::uint64_t{1} << 40};
};

TEST(BatchAnalyzer, StopFinishesTheCurrentFileAndTouchesNoOther) {
    fx::TempDir dir;
    std::vector<std::string> files;
    for (int i = 1; i <= 5; ++i) {
        files.push_back((dir / ("f" + std::to_string(i) + ".tif")).string());
        write_negative_tiff(files.back(), 32, 48);
    }
    BatchAnalyzer analyzer(files);
    Recorder rec(analyzer);
    // The stop request lands while the second file is reported: that file is finished,
    // its progress included, and nothing of the files after it is reported.
    std::atomic<bool> stopped{false};
    QObject::connect(
        &analyzer, &BatchAnalyzer::file_done, &analyzer,
        [&](const QString& path, const BatchFileResult&) {
            if (path.endsWith("f2.tif") && !stopped.exchange(true)) analyzer.stop();
        },
        Qt::DirectConnection);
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

// The run waits for the second file, whose decoder hangs (against a time limit far beyond
// the test's waits): terminate ends it, and that file makes no signal.
TEST(BatchAnalyzer, TerminateCancelsTheCurrentFileWithoutASignalForIt) {
    fx::TempDir dir;
    std::vector<std::string> files;
    for (const char* name : {"f1.tif", "hang.tif", "f3.tif"}) {
        files.push_back((dir / name).string());
        write_negative_tiff(files.back(), 32, 48);
    }
    const HangingDecodes hanging;
    BatchAnalyzer analyzer(files);
    Recorder rec(analyzer);
    std::atomic<bool> first_done{false};
    QObject::connect(&analyzer, &BatchAnalyzer::progress, &analyzer,
                     [&](int done, int) { if (done == 1) first_done = true; }, Qt::DirectConnection);
    fx::LogCapture logs;
    ::testing::internal::CaptureStderr();
    analyzer.start();
    ASSERT_TRUE(fx::wait_until([&] { return first_done && decoder_reading(files[1]) > 0; }));
    analyzer.terminate();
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

// A reduced image's records are those of the compute front's functions run one after
// the other, whether the image goes to the device whole or (larger than a binding) is
// reduced band by band.
TEST(BatchAnalyzer, AReducedImagesRecordsAreTheComputeFrontsValues) {
    fx::TempDir dir;
    const std::string path = (dir / "ramp.jpg").string();
    cv::Mat ramp(1000, 1250, CV_8UC3);
    for (int y = 0; y < ramp.rows; ++y)
        for (int x = 0; x < ramp.cols; ++x)
            ramp.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(x % 200 + 20), static_cast<uchar>(y % 180 + 30),
                                                 static_cast<uchar>((x + y) % 160 + 40));
    ASSERT_TRUE(cv::imwrite(path, ramp));
    const cv::Mat reduced = compute::downsample_area(workers::_load_image(path, true), 894, 1118);
    const cv::Mat density = compute::calculate_density(reduced);
    const cv::Mat thumb_source = compute::downsample_area(reduced, 192, 240);
    for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1} << 20}) {
        SCOPED_TRACE(limit);
        const velmora::testing::ScopedBindingLimit binding(limit);
        BatchAnalyzer analyzer({path}, 0.0);
        Recorder rec(analyzer);
        run_to_end(analyzer);
        ASSERT_TRUE(rec.finished);
        ASSERT_EQ(rec.finished->size(), 1u);
        const BatchFileResult& r = rec.finished->front();
        ASSERT_EQ(r.density.size(), density.size());
        EXPECT_EQ(cv::countNonZero(r.density.reshape(1) != density.reshape(1)), 0);
        ASSERT_EQ(r.thumb_source.size(), thumb_source.size());
        EXPECT_EQ(cv::countNonZero(r.thumb_source.reshape(1) != thumb_source.reshape(1)), 0);
    }
}

TEST(BatchAnalyzer, DecodesAheadKeepEveryFilesSignalsRecordAndFailureInItsPlace) {
    fx::TempDir dir;
    const auto path = [&](const std::string& name) { return (dir / name).string(); };
    fx::write_negative_dng(path("a.dng"));
    fx::write_negative_dng(path("crash.dng"));
    fx::write_negative_dng(path("b.dng"), 0.3);
    fx::write_jpeg_negative(path("c.jpg"), 90, 60);
    write_negative_tiff(path("d.tif"), 40, 60);
    const fx::ScopedEnv crash(rt::CRASH_VARIABLE, "crash.dng");
    const std::vector<std::string> files{path("a.dng"), path("crash.dng"), path("notes.png"),
                                         path("b.dng"),  path("c.jpg"),     path("d.tif")};

    BatchAnalyzer analyzer(files);
    Recorder rec(analyzer);
    ::testing::internal::CaptureStderr();
    run_to_end(analyzer);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rec.log.events,
              (std::vector<std::string>{"done a.dng", "progress 1/6",
                                        "error crash.dng: The raw decoder stopped on crash.dng: it crashed (SIGSEGV)",
                                        "progress 2/6", "error notes.png: Unsupported format: .png", "progress 3/6",
                                        "done b.dng", "progress 4/6", "done c.jpg", "progress 5/6", "done d.tif",
                                        "progress 6/6", "finished 4"}));
    EXPECT_NE(err.find("Error analysing " + path("crash.dng")), std::string::npos) << err;

    // Each record is the one its file gets when analysed alone.
    ASSERT_TRUE(rec.finished);
    const std::vector<std::string> good{path("a.dng"), path("b.dng"), path("c.jpg"), path("d.tif")};
    ASSERT_EQ(rec.finished->size(), good.size());
    for (std::size_t i = 0; i < good.size(); ++i) {
        SCOPED_TRACE(good[i]);
        BatchAnalyzer alone({good[i]});
        Recorder alone_rec(alone);
        run_to_end(alone);
        ASSERT_TRUE(alone_rec.finished && alone_rec.finished->size() == 1);
        const BatchFileResult& expected = alone_rec.finished->front();
        const BatchFileResult& got = (*rec.finished)[i];
        EXPECT_EQ(got.path, good[i]);
        EXPECT_EQ(got.d_min, expected.d_min);
        EXPECT_EQ(got.d_max, expected.d_max);
        ASSERT_EQ(got.density.size(), expected.density.size());
        EXPECT_EQ(cv::norm(got.density, expected.density, cv::NORM_INF), 0.0);
        ASSERT_EQ(got.thumbnail.size(), expected.thumbnail.size());
        EXPECT_EQ(cv::norm(got.thumbnail, expected.thumbnail, cv::NORM_INF), 0.0);
    }
    // The two raw files differ: no record was handed to another file.
    EXPECT_NE((*rec.finished)[0].d_max, (*rec.finished)[1].d_max);
    EXPECT_TRUE(no_child_left());
}

// The decoders of the "hang" files hang far beyond a test's own waits (a decode that
// only ends at its limit fails the test), with memory free for all of them at once.
TEST(BatchAnalyzer, StopEndsTheDecodesAheadAtOnceWhileTheCurrentFileIsFinished) {
    fx::TempDir dir;
    const std::string first = (dir / "first.dng").string();
    fx::write_negative_dng(first);
    std::vector<std::string> files{first};
    for (const std::string& hanging : write_one_of_each(dir, "hang")) files.push_back(hanging);
    const HangingDecodes hanging;
    const std::size_t ahead = std::min<std::size_t>(workers::_decode_concurrency(), 3);

    BatchAnalyzer analyzer(files);
    Recorder rec(analyzer);
    // The analysis of the first file waits, inside its file_done on the analyzer's
    // thread, for the decodes ahead; the stop comes while that file is still current.
    std::atomic<bool> all_ahead{false}, ended_while_current{false};
    QObject::connect(
        &analyzer, &BatchAnalyzer::file_done, &analyzer,
        [&](const QString&, const BatchFileResult&) {
            all_ahead = fx::wait_until([&] { return running_decoders() == ahead; });
            analyzer.stop();
            ended_while_current = fx::wait_until([] { return running_decoders() == 0; });
        },
        Qt::DirectConnection);
    run_to_end(analyzer);

    EXPECT_TRUE(all_ahead);
    EXPECT_TRUE(ended_while_current);
    EXPECT_EQ(rec.log.events, (std::vector<std::string>{"done first.dng", "progress 1/4", "finished 1"}));
    EXPECT_TRUE(fx::decoders_of(::getpid()).empty());
    EXPECT_TRUE(no_child_left());
}

TEST(BatchAnalyzer, StopLeavesTheCurrentFilesDecodeToItsEnd) {
    fx::TempDir dir;
    const std::vector<std::string> files = write_one_of_each(dir, "hang");
    const HangingDecodes hanging;
    const std::size_t running = std::min<std::size_t>(workers::_decode_concurrency(), files.size());

    BatchAnalyzer analyzer(files);
    Recorder rec(analyzer);
    analyzer.start();
    ASSERT_TRUE(fx::wait_until([&] { return running_decoders() == running; }));
    const pid_t current = decoder_reading(files[0]);
    ASSERT_GT(current, 0);
    analyzer.stop();
    // The decodes ahead end; the current file's runs on until it ends by itself (here
    // killed, as the system does when memory runs out) and fails with its own message.
    ASSERT_TRUE(fx::wait_until([&] { return fx::decoders_of(::getpid()) == std::vector<pid_t>{current}; }));
    ::kill(current, SIGKILL);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(analyzer.wait(fx::EVENT_WAIT_MS));
    ::testing::internal::GetCapturedStderr();
    drain_events();
    EXPECT_EQ(rec.log.events,
              (std::vector<std::string>{"error hang.dng: The raw decoder stopped on hang.dng: it was killed (SIGKILL), "
                                        "most likely for lack of memory",
                                        "progress 1/3", "finished 0"}));
    EXPECT_TRUE(no_child_left());
}

TEST(BatchAnalyzer, TheDestructorEndsEveryDecodeTheCurrentOneIncluded) {
    fx::TempDir dir;
    const std::vector<std::string> files = write_one_of_each(dir, "hang");
    const HangingDecodes hanging;
    const std::size_t running = std::min<std::size_t>(workers::_decode_concurrency(), files.size());

    auto analyzer = std::make_unique<BatchAnalyzer>(files);
    analyzer->start();
    ASSERT_TRUE(fx::wait_until([&] { return running_decoders() == running; }));
    analyzer.reset();
    EXPECT_TRUE(fx::decoders_of(::getpid()).empty());
    EXPECT_TRUE(no_child_left());
}

TEST(BatchAnalyzer, DecodesAheadStartOnlyAsTheFreeMemoryCoversThem) {
    fx::TempDir dir;
    const std::vector<std::string> files = write_one_of_each(dir, "hang");
    // Each decode hangs for a second, long enough to be seen beside any other.
    const fx::ScopedEnv hang(rt::HANG_VARIABLE, "hang.dng,hang.tif,hang.jpg");
    const fx::ScopedEnv limit(velmora::decoding::TIME_LIMIT_VARIABLE, "1");
    std::vector<std::uint64_t> peaks;
    for (const std::string& file : files)
        peaks.push_back(velmora::decoding::fast_decode_peak_bytes(file, std::filesystem::file_size(file)));
    std::sort(peaks.begin(), peaks.end());
    const std::uint64_t one_not_two = peaks[0] + peaks[1] - 1;
    ASSERT_LE(peaks[2], one_not_two);

    struct Case {
        const char* what;
        std::uint64_t free;
        int most;
    };
    const int all = std::min(workers::_decode_concurrency(), static_cast<int>(files.size()));
    for (const Case& c : {Case{"room for all", std::uint64_t{1} << 40, all},
                          Case{"room for any one, none for two", one_not_two, 1},
                          // The file the analysis needs is decoded whatever the memory.
                          Case{"room for none", peaks[0] / 2, 1}}) {
        SCOPED_TRACE(c.what);
        const fx::ScopedAvailableMemory memory(c.free);
        BatchAnalyzer analyzer(files);
        Recorder rec(analyzer);
        DecoderWatch watch;
        ::testing::internal::CaptureStderr();
        run_to_end(analyzer);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(watch.most(), c.most);
        EXPECT_EQ(rec.log.events,
                  (std::vector<std::string>{
                      "error hang.dng: The raw decoder stopped on hang.dng: it did not finish within 1 s", "progress 1/3",
                      "error hang.tif: The TIFF decoder stopped on hang.tif: it did not finish within 1 s",
                      "progress 2/3",
                      "error hang.jpg: The JPEG decoder stopped on hang.jpg: it did not finish within 1 s",
                      "progress 3/3", "finished 0"}));
        EXPECT_TRUE(no_child_left());
    }
}

TEST(BatchAnalyzer, AFastDecodesPeakIsJudgedFromTheFilesSizeAndKind) {
    constexpr std::uint64_t MiB = std::uint64_t{1} << 20, least = 64 * MiB;
    struct Case {
        const char* path;
        std::uint64_t size, peak;
    };
    for (const Case& c : {
             // The file, and 1.5 sensor pixels a byte of 2 + 28 + 3 bytes each.
             Case{"/r/a.NEF", 40 * MiB, 40 * MiB + 60 * MiB * 33},
             Case{"/r/a.dng", 10 * MiB, 10 * MiB + 15 * MiB * 33},
             // The file, three times it decompressed, and a million kept pixels of 32 bytes.
             Case{"/r/a.tif", 100 * MiB, 400 * MiB + 32000000},
             // The file, and 20 pixels a byte (a strongly compressed scan) of 3 bytes each.
             Case{"/r/a.jpeg", 10 * MiB, 10 * MiB + 200 * MiB * 3},
             // Never less than a decoder's least, nor more than can be counted.
             Case{"/r/a.jpg", 1000, least},
             Case{"/r/a.png", 5 * MiB, least},
             Case{"/r/a.cr2", UINT64_MAX / 2, UINT64_MAX},
         }) {
        EXPECT_EQ(velmora::decoding::fast_decode_peak_bytes(c.path, c.size), c.peak) << c.path;
    }
}
