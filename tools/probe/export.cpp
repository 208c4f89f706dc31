// velmora-probe export IN OUT [--format tiff|jpeg] [--space KEY] [lens options]
//                        [print options]
// Exports one negative through the program's export code. The file is first analysed
// as opening it in a session does (worker thread, fast decoding, the border of the
// default gate) and becomes the frame of a roll; the frame takes the paper and control
// positions given, the roll the lens calibration given (the correction is on when the
// camera, the lens and the focal length are all given); its processing parameters are built from its settings, the source is
// opened again at full resolution (a TIFF memory-mapped) and the export writes it: a
// TIFF or a JPEG through its banded writer, any export with EXPORT_BEFORE "True" through
// the whole-image path. OUT gets the format's extension unless it has one, as a
// chosen name does; an OUT that is IN is refused. Prints the film densities and the
// files written.
#include <algorithm>
#include <cstdio>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>

#include "compute/pipelines.h"
#include "functionalities/batch_analyzer.h"
#include "functionalities/frame_manager.h"
#include "functionalities/lens_params.h"
#include "functionalities/tiff_io.h"
#include "misc/constants.h"
#include "misc/errors.h"
#include "tools/probe/print_options.h"
#include "tools/probe/probe.h"
#include "velmora/export_targets.h"
#include "velmora/export_writers.h"
#include "velmora/processing_params.h"

namespace velmora::probe {
namespace {

std::string_view format_type_of(const std::string& option) {
    if (option == "tiff") return app::FORMAT_TIFF;
    if (option == "jpeg") return app::FORMAT_JPEG;
    throw ValueError("--format takes tiff or jpeg, got " + option);
}

// The file's analysis as a session makes it; the analysis's error message otherwise.
workers::BatchFileResult analyse(const std::string& path) {
    static int argc = 1;
    static char name[] = "velmora-probe";
    static char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    // The GPU starts while the analysis reads the file (once the application has set
    // the process's locale).
    const std::future<void> gpu_started = compute::prewarm_in_background(compute::PRINT_ROAD_ENTRIES);
    std::optional<workers::BatchFileResult> result;
    std::string error;
    workers::BatchAnalyzer analyzer({path}, DEFAULT_GATE.x * 100.0);
    QObject::connect(&analyzer, &workers::BatchAnalyzer::file_done, &application,
                     [&](const QString&, const workers::BatchFileResult& done) { result = done; });
    QObject::connect(&analyzer, &workers::BatchAnalyzer::file_error, &application,
                     [&](const QString&, const QString& message) { error = message.toStdString(); });
    QObject::connect(&analyzer, &workers::BatchAnalyzer::finished, &application,
                     [&](const std::vector<workers::BatchFileResult>&) { application.quit(); });
    analyzer.start();
    application.exec();
    analyzer.wait();
    if (!result) throw ValueError(error);
    return *result;
}

constexpr const char* LENS_OPTIONS_USAGE =
    "[--camera-make M --camera-model M --lens-make M --lens-model M --focal MM] "
    "[--aperture F]";

// The session's lens calibration of the options, as the calibration panel makes it with
// its correction switch on; none when no camera, lens or focal length is given.
std::optional<lens::LensCorrectionParams> calibration_of(const PrintOptions& options) {
    lens::LensCorrectionParams params;
    params.camera_make = options.values.at("--camera-make");
    params.camera_model = options.values.at("--camera-model");
    params.lens_make = options.values.at("--lens-make");
    params.lens_model = options.values.at("--lens-model");
    const std::string focal = options.values.at("--focal");
    const std::string named[] = {params.camera_make, params.camera_model, params.lens_make,
                                 params.lens_model, focal};
    const auto given = std::count_if(std::begin(named), std::end(named),
                                     [](const std::string& value) { return !value.empty(); });
    if (given == 0) return std::nullopt;
    if (static_cast<std::size_t>(given) != std::size(named))
        throw ValueError("a lens correction needs --camera-make, --camera-model, --lens-make, "
                         "--lens-model and --focal");
    params.focal_length = options.number("--focal");
    if (!options.values.at("--aperture").empty()) params.aperture = options.number("--aperture");
    params.enabled = true;
    return params;
}

int export_image(const Args& args) {
    const PrintOptions options = parse_print_options(
        args, 2,
        {{"--format", "tiff"}, {"--space", "display_p3"}, {"--camera-make", ""},
         {"--camera-model", ""}, {"--lens-make", ""}, {"--lens-model", ""}, {"--focal", ""},
         {"--aperture", ""}});
    const std::optional<lens::LensCorrectionParams> calibration = calibration_of(options);
    const std::string& in_path = options.files[0];
    const std::string_view format_type = format_type_of(options.values.at("--format"));
    const std::string& color_space = options.values.at("--space");
    const app::ExportTarget target =
        app::single_export_target(options.files[1], format_type, app::export_before_wanted());
    app::refuse_source_targets(target, {in_path});

    frames::FrameManager roll;
    roll.load_session({in_path}, {analyse(in_path)});
    roll.set_calibration_params(calibration);
    const frames::FrameParams controls = frame_params_of(options);
    roll.update_current_params({{"paper_model", controls.paper_model},
                                {"contrast", controls.contrast},
                                {"cyan", controls.cyan},
                                {"magenta", controls.magenta},
                                {"yellow", controls.yellow},
                                {"brightness", controls.brightness},
                                {"chroma", controls.chroma}});
    const frames::Frame& frame = *roll.current();
    const frames::FrameParams& settings = frames::settings_of(frame);
    const app::ProcessingParams p = app::_processing_params_from_frame(frame, roll.calibration_params());

    auto [source, scale] = decoding::open_source_native(
        in_path, [](const std::string& path) { return workers::_load_samples(path, false); },
        app::export_bytes_per_pixel(p, target.before.has_value(), format_type));
    app::export_frame(std::move(source), scale, settings.rotation, settings.flip, p, target,
                      format_type, color_space);

    std::printf("d_min: %.6f %.6f %.6f\nd_max: %.6f %.6f %.6f\n", settings.d_min[0], settings.d_min[1],
                settings.d_min[2], settings.d_max[0], settings.d_max[1], settings.d_max[2]);
    for (const std::string& file : target.files()) std::printf("wrote %s\n", file.c_str());
    return 0;
}

const ProbeCommand command("export",
                           std::string("IN OUT [--format tiff|jpeg] [--space KEY] ") +
                               LENS_OPTIONS_USAGE + " " + PRINT_OPTIONS_USAGE,
                           export_image);

}  // namespace
}  // namespace velmora::probe
