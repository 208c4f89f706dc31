// A TIFF frame cut short while the workers read it: its load and its analysis fail with
// the error naming the file, as a damaged file's do, and the workers go on.
#include <gtest/gtest.h>

#include <filesystem>

#include "functionalities/batch_analyzer.h"
#include "functionalities/image_loader_thread.h"
#include "tests/support/negative_scans.h"
#include "tests/support/test_support.h"
#include "tests/workers/workers_fixture.h"

using namespace velmora;
using namespace workers_tests;
namespace fs = std::filesystem;
namespace fx = velmora::testing;

namespace {

const std::string CUT = "Could not read a.tif: it was cut short while it was read";

// The load's errors and how many results it gave.
std::pair<std::vector<std::string>, int> load(const fs::path& file, bool fast) {
    workers::ImageLoadParams params;
    params.file_path = file.string();
    params.fast = fast;
    params.view_width = 160;
    params.view_height = 120;
    workers::ImageLoaderThread loader;
    loader.set_params(params);
    std::vector<std::string> errors;
    int results = 0;
    QObject::connect(&loader, &workers::ImageLoaderThread::finished, &loader, [&] { ++results; });
    QObject::connect(&loader, &workers::ImageLoaderThread::error, &loader,
                     [&](const QString& message) { errors.push_back(message.toStdString()); });
    run_to_end(loader);
    return {errors, results};
}

// The analysis's signals, each file's as "done NAME" or "error NAME: MESSAGE".
std::vector<std::string> analyse(const std::vector<fs::path>& files) {
    std::vector<std::string> paths;
    for (const fs::path& file : files) paths.push_back(file.string());
    workers::BatchAnalyzer analyzer(paths);
    std::vector<std::string> events;
    QObject::connect(&analyzer, &workers::BatchAnalyzer::file_done, &analyzer,
                     [&](const QString& path, const workers::BatchFileResult&) {
                         events.push_back("done " + fs::path(path.toStdString()).filename().string());
                     });
    QObject::connect(&analyzer, &workers::BatchAnalyzer::file_error, &analyzer,
                     [&](const QString& path, const QString& message) {
                         events.push_back("error " + fs::path(path.toStdString()).filename().string() + ": " +
                                          message.toStdString());
                     });
    run_to_end(analyzer);
    return events;
}

}  // namespace

// Cut down to its first 2000 bytes as soon as it is mapped, whole: a frame's load, fast
// (the preview) or not, and the roll's analysis each fail it naming the file; the
// analysis goes on with the next file, and the file written again reads as before.
TEST(SourcesCutShort, ATiffCutAsItIsReadFailsItsLoadAndItsAnalysisNamingTheFile) {
    fx::TempDir dir;
    const fs::path a = dir / "a.tif", b = dir / "b.tif";
    fx::write_marked_negative(b);
    const std::pair<const char*, std::function<std::vector<std::string>()>> reads[] = {
        {"preview",
         [&] {
             auto [errors, results] = load(a, true);
             if (results) errors.push_back("a result");
             return errors;
         }},
        {"full size",
         [&] {
             auto [errors, results] = load(a, false);
             if (results) errors.push_back("a result");
             return errors;
         }},
        {"analysis", [&] { return analyse({a, b}); }},
    };
    const std::vector<std::string> expected[] = {{CUT}, {CUT}, {"error a.tif: " + CUT, "done b.tif"}};
    for (std::size_t i = 0; i < std::size(reads); ++i) {
        SCOPED_TRACE(reads[i].first);
        fx::write_marked_negative(a);
        {
            const fx::CutWhenMapped cut(a, 2000);
            EXPECT_EQ(reads[i].second(), expected[i]);
            EXPECT_TRUE(cut.cut());
        }
        fx::write_marked_negative(a);
        const auto [errors, results] = load(a, true);
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(results, 1);
    }
}
