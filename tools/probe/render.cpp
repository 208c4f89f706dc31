// velmora-probe render IN OUT.png [print options] [--width W --height H]: loads the
// negative as the image viewer does (the image loader in fit mode for a W x H view,
// film densities measured inside the default border), uploads the preview to the
// preview renderer with the fitted view, draws one frame offscreen and writes the
// read-back pixels as an 8-bit PNG (the identity display matrix: Display P3 values).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QImage>

#include "compute/offscreen_surface.h"
#include "compute/renderer.h"
#include "functionalities/image_loader_thread.h"
#include "misc/constants.h"
#include "misc/errors.h"
#include "tools/probe/print_options.h"
#include "tools/probe/probe.h"

namespace velmora::probe {
namespace {

constexpr int MAX_VIEW_SIDE = 65536;

// The view transform that fits an image of image_w x image_h into a view of
// view_w x view_h, centred, with background bars on two sides.
std::pair<compute::ViewPair, compute::ViewPair> fitted_view(double image_w, double image_h,
                                                            double view_w, double view_h) {
    const double s = std::min(view_w / image_w, view_h / image_h);
    const double shown_w = image_w * s, shown_h = image_h * s;
    const double left = (view_w - shown_w) / 2.0, top = (view_h - shown_h) / 2.0;
    return {{-left / shown_w, -top / shown_h}, {view_w / shown_w, view_h / shown_h}};
}

workers::ImageLoadResult load_as_viewer(const std::string& path, int view_width, int view_height) {
    static int argc = 1;
    static char name[] = "velmora-probe";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    std::optional<workers::ImageLoadResult> loaded;
    std::string failure;
    workers::ImageLoaderThread loader;
    loader.set_params({.file_path = path,
                       .fast = true,
                       .border_percentage = DEFAULT_BORDER_PERCENTAGE,
                       .view_width = view_width,
                       .view_height = view_height});
    QObject::connect(&loader, &workers::ImageLoaderThread::finished, &app,
                     [&](const workers::ImageLoadResult& result) { loaded = result; });
    QObject::connect(&loader, &workers::ImageLoaderThread::error, &app,
                     [&](const QString& message) { failure = message.toStdString(); });
    QObject::connect(&loader, &QThread::finished, &app, &QCoreApplication::quit);
    loader.start();
    app.exec();
    loader.wait();
    if (!loaded) throw ValueError(failure.empty() ? "Loading " + path + " failed" : failure);
    return *loaded;
}

int render(const Args& args) {
    const PrintOptions options =
        parse_print_options(args, 2, {{"--width", "1280"}, {"--height", "720"}});
    const auto side = [&](const char* name) {
        const double value = options.number(name);
        if (!(value >= 1.0 && value <= MAX_VIEW_SIDE) || value != std::floor(value))
            throw ValueError(std::string(name) + " must be a whole number from 1 to " +
                             std::to_string(MAX_VIEW_SIDE));
        return static_cast<int>(value);
    };
    const int width = side("--width"), height = side("--height");

    const workers::ImageLoadResult loaded = load_as_viewer(options.files[0], width, height);
    compute::FilmRenderer renderer;
    renderer.upload_image(loaded.corrected_preview);
    const auto [offset, scale] = fitted_view(loaded.corrected_preview.cols,
                                             loaded.corrected_preview.rows, width, height);
    renderer.set_uv_transform(offset, scale);
    compute::PrintParams print = print_params_of(options);
    print.d_min = compute::to_triple(loaded.d_min);
    print.d_max = compute::to_triple(loaded.d_max);
    renderer.set_params(print);

    compute::OffscreenSurface surface;
    surface.configure(WGPUTextureFormat_RGBA8Unorm);
    renderer.render(surface.current_texture(width, height));
    const QImage pixels = surface.read_back().convertToFormat(QImage::Format_RGB888);
    if (!pixels.save(QString::fromStdString(options.files[1]), "PNG"))
        throw IOError("Could not write " + options.files[1]);
    std::printf("preview: %d x %d\nd_min: %.6f %.6f %.6f\nd_max: %.6f %.6f %.6f\n",
                loaded.corrected_preview.cols, loaded.corrected_preview.rows, loaded.d_min[0],
                loaded.d_min[1], loaded.d_min[2], loaded.d_max[0], loaded.d_max[1], loaded.d_max[2]);
    return 0;
}

const ProbeCommand command("render",
                           std::string("IN OUT.png ") + PRINT_OPTIONS_USAGE +
                               " [--width W --height H]",
                           render);

}  // namespace
}  // namespace velmora::probe
