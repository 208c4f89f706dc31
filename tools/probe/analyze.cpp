// velmora-probe analyze OUTDIR FILE...: analyses the files as opening them as a session
// does (worker thread, fast decoding, default border) and prints one line per file: its
// name and film densities, or its error message. Each first thumbnail is written into
// OUTDIR as a PNG named after the file's stem. Exit status 1 when a file failed.
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <opencv2/imgproc.hpp>

#include "functionalities/batch_analyzer.h"
#include "functionalities/image_codecs.h"
#include "misc/constants.h"
#include "misc/errors.h"
#include "misc/file_names.h"
#include "tools/probe/probe.h"

namespace velmora::probe {
namespace {

// Four decimals each, so {0.1, 0.25, 1.5} gives "0.1000 0.2500 1.5000". snprintf cuts the text at
// the buffer size instead of writing past it.
std::string triple(const std::array<float, 3>& v) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.4f %.4f %.4f", static_cast<double>(v[0]),
                  static_cast<double>(v[1]), static_cast<double>(v[2]));
    return buf;
}

// Takes float RGB with 1.0 as full scale. The channels are swapped first because OpenCV writers
// expect BGR. After scaling, 0.5 becomes 128, while 1.2 ends at 255 and negative values at 0.
void write_png(const std::filesystem::path& path, const cv::Mat& rgb) {
    cv::Mat bgr, out;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    bgr.convertTo(out, CV_8UC3, 255.0);  // rounds and saturates
    if (!decoding::imwrite(path.string(), out)) throw IOError("Could not write " + path.string());
}

int analyze(const Args& args) {
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: velmora-probe analyze OUTDIR FILE...\n");
        return 2;
    }
    const std::filesystem::path out_dir = args[0];
    // A directory that already exists is accepted, so a run can be repeated into the same OUTDIR.
    std::filesystem::create_directories(out_dir);
    const std::vector<std::string> files(args.begin() + 1, args.end());

    // Qt keeps a reference to argc and the argv pointers for the application's whole life, hence
    // static storage. Only the program name is passed, so Qt never parses the file arguments.
    static int argc = 1;
    static char name[] = "velmora-probe";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    // Outcome of one file. An empty result marks a failure, and only then does error hold a
    // message.
    struct Line {
        std::string path;
        std::optional<workers::BatchFileResult> result;
        std::string error;
    };
    std::vector<Line> lines;
    workers::BatchAnalyzer analyzer(files, DEFAULT_BORDER_PERCENTAGE);
    // With app as the context object, the handlers run in this thread even when the signal comes
    // from the worker, so lines needs no lock.
    QObject::connect(&analyzer, &workers::BatchAnalyzer::file_done, &app,
                     [&](const QString& path, const workers::BatchFileResult& result) {
                         lines.push_back({path.toStdString(), result, {}});
                     });
    QObject::connect(&analyzer, &workers::BatchAnalyzer::file_error, &app,
                     [&](const QString& path, const QString& message) {
                         lines.push_back({path.toStdString(), std::nullopt, message.toStdString()});
                     });
    // Events queued for one receiver keep their order, so file results emitted earlier by the same
    // thread are stored before the loop quits.
    QObject::connect(&analyzer, &workers::BatchAnalyzer::finished, &app,
                     [&](const std::vector<workers::BatchFileResult>&) { app.quit(); });
    analyzer.start();
    app.exec();
    // The thread must have ended before analyzer is destroyed on return.
    analyzer.wait();

    std::set<std::string> used;
    bool failed = false;
    for (const Line& line : lines) {
        const std::string file_name = file_names::file_name(line.path);
        // A failed file gets no PNG, but the files after it are still reported.
        if (!line.result) {
            failed = true;
            std::printf("%s: error: %s\n", file_name.c_str(), line.error.c_str());
            continue;
        }
        std::printf("%s: d_min %s d_max %s\n", file_name.c_str(), triple(line.result->d_min).c_str(),
                    triple(line.result->d_max).c_str());
        const std::string stem = file_names::split_name(line.path).stem;
        std::string png = stem + ".png";
        // Inputs from different directories may share a stem: a/scan.tif and b/scan.tif become
        // scan.png and scan_1.png, and a third scan becomes scan_2.png. Only names used in this
        // run are compared, not files already in OUTDIR.
        for (int n = 1; used.count(png); ++n) png = stem + "_" + std::to_string(n) + ".png";
        used.insert(png);
        write_png(out_dir / png, line.result->thumbnail);
    }
    std::fflush(stdout);
    return failed ? 1 : 0;
}

const ProbeCommand command("analyze", "OUTDIR FILE...", analyze);

}  // namespace
}  // namespace velmora::probe
