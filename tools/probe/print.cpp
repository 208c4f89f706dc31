// velmora-probe print IN.tif OUT.tif [--paper KEY] [--contrast N] [--cyan N] [--magenta N]
//                                    [--yellow N] [--brightness N] [--chroma N]
// Prints a 16-bit RGB TIFF negative as the program does: density, film parameters
// measured inside the default border, the print with the given control positions, the
// display encoding; writes a 16-bit RGB TIFF.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "compute/interface.h"
#include "functionalities/film.h"
#include "gui_components/util_paper.h"
#include "misc/constants.h"
#include "misc/errors.h"
#include "tools/probe/probe.h"

namespace velmora::probe {
namespace {

cv::Mat read_negative(const std::string& path) {
    const cv::Mat raw = cv::imread(path, cv::IMREAD_UNCHANGED);
    if (raw.empty()) throw IOError("Could not read " + path);
    if (raw.type() != CV_16UC3) throw ValueError(path + " is not a 16-bit RGB TIFF");
    cv::Mat rgb, image;
    cv::cvtColor(raw, rgb, cv::COLOR_BGR2RGB);
    rgb.convertTo(image, CV_32FC3, 1.0 / 65535.0);
    return image;
}

void write_positive(const std::string& path, const cv::Mat& rgb) {
    cv::Mat bgr, out;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    bgr.convertTo(out, CV_16UC3, 65535.0);  // saturates outside 0..1
    if (!cv::imwrite(path, out)) throw IOError("Could not write " + path);
}

int print(const Args& args) {
    std::vector<std::string> files;
    std::map<std::string, std::string> options{{"--paper", "neutral"}, {"--contrast", "0"},
                                               {"--cyan", "0"},        {"--magenta", "0"},
                                               {"--yellow", "0"},      {"--brightness", "0"},
                                               {"--chroma", "0"}};
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].rfind("--", 0) != 0) {
            files.push_back(args[i]);
            continue;
        }
        if (!options.count(args[i]) || i + 1 >= args.size())
            throw ValueError("unknown option or missing value: " + args[i]);
        options[args[i]] = args[i + 1];
        ++i;
    }
    if (files.size() != 2) throw ValueError("expected IN.tif and OUT.tif");
    const auto number = [&](const char* name) {
        try {
            return std::stod(options[name]);
        } catch (const std::exception&) {
            throw ValueError(std::string(name) + " needs a number, got " + options[name]);
        }
    };
    const auto factor = [&](const char* name) {
        return colour::get_brightness_val_from_slider_val(number(name));
    };

    const cv::Mat negative = read_negative(files[0]);
    const cv::Mat density = compute::calculate_density(negative);
    const film::FilmParameters film = film::estimate_film_parameters(density);
    compute::PrintParams print;
    colour::apply_paper(colour::get_paper_render_params(options["--paper"], number("--contrast")),
                        print);
    print.brightness = {factor("--cyan"), factor("--magenta"), factor("--yellow")};
    print.overall_brightness = factor("--brightness");
    print.chroma = colour::get_chroma_factor_from_slider_val(number("--chroma"));
    print.d_min = compute::to_triple(film.d_min);
    print.d_max = compute::to_triple(film.d_max);
    const cv::Mat positive = compute::simulate_print(negative, print);
    write_positive(files[1], compute::apply_gamma_correction(positive));
    std::printf("d_min: %.6f %.6f %.6f\nd_max: %.6f %.6f %.6f\n", film.d_min[0], film.d_min[1],
                film.d_min[2], film.d_max[0], film.d_max[1], film.d_max[2]);
    return 0;
}

const ProbeCommand command("print",
                           "IN.tif OUT.tif [--paper KEY] [--contrast N] [--cyan N] [--magenta N] "
                           "[--yellow N] [--brightness N] [--chroma N]",
                           print);

}  // namespace
}  // namespace velmora::probe
