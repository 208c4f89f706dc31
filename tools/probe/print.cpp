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
#include "misc/constants.h"
#include "misc/errors.h"
#include "misc/papers.h"
#include "tools/probe/probe.h"

namespace velmora::probe {
namespace {

// The controls' mapping from paper key and contrast position to the paper curve.
struct PaperCurve {
    int model_type = 2;
    double alpha = 0.0;
    double d_offset = 0.0;
    compute::RichardsShape shape;
};

compute::RichardsShape shape_of(const PaperParams& p) {
    compute::RichardsShape s{{}, p.d_min, p.d_asym, p.d_max, p.nu, p.beta};
    for (int c = 0; c < 3; ++c) s.half_offset[c] = half_offset(p.offset[c]);
    return s;
}

double clamped_slope(double contrast, double base_k) {
    const double s = base_k * std::pow(2.0, contrast / CONTRAST_SLIDER_SCALE);
    return std::min(std::max(s, RICHARDS_SLOPE_MIN), RICHARDS_SLOPE_MAX);
}

PaperCurve paper_curve(const std::string& key, double contrast) {
    PaperCurve curve;
    if (key == "none") {
        // The sigmoid is matched to the reference Richards curve at its centre.
        const double d_min = RICHARDS_D_MIN[1], d_asym = RICHARDS_D_ASYM[1], nu = RICHARDS_NU[1];
        const double rc = std::pow(10.0, -(d_min + (d_asym - d_min) * std::pow(0.5, nu)));
        const double slope_per_k =
            std::log(10.0) * rc * (d_asym - d_min) * nu * 0.5 * std::pow(0.5, nu);
        curve.model_type = 0;
        curve.alpha = clamped_slope(contrast, RICHARDS_SLOPE_DEFAULT) * slope_per_k / (rc * (1.0 - rc));
        curve.d_offset = -KEY_TONE - HALF_OFFSET_SIG + std::log(rc / (1.0 - rc)) / curve.alpha;
        curve.shape = shape_of(PAPERS.at("neutral").params);
        return curve;
    }
    const PaperParams& params = PAPERS.at(key).params;
    curve.shape = shape_of(params);
    curve.alpha = clamped_slope(contrast, params.k);
    curve.d_offset = -KEY_TONE - curve.shape.half_offset[1];
    return curve;
}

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

// Film parameters as the film analysis measures them: a large density image reduced to
// about the analysis budget, the default border left out.
compute::FilmParameters measure(const cv::Mat& density) {
    cv::Mat analysis = density;
    const double pixels = static_cast<double>(density.rows) * density.cols;
    if (pixels > static_cast<double>(ANALYSIS_PREVIEW_MAX_PIXELS)) {
        const double s = std::sqrt(static_cast<double>(ANALYSIS_PREVIEW_MAX_PIXELS) / pixels);
        analysis = compute::downsample_area(
            density, std::max(static_cast<int>(density.rows * s), 100),
            std::max(static_cast<int>(density.cols * s), 100));
    }
    const int top = static_cast<int>(analysis.rows * DEFAULT_BORDER_PERCENTAGE / 100.0);
    const int left = static_cast<int>(analysis.cols * DEFAULT_BORDER_PERCENTAGE / 100.0);
    const cv::Mat inner = analysis(cv::Range(top, analysis.rows - top),
                                   cv::Range(left, analysis.cols - left));
    return compute::estimate_film_parameters(inner, analysis, 1, 99);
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
    const auto factor = [&](const char* name) { return std::pow(2.0, number(name) / SLIDER_SCALE); };

    const cv::Mat negative = read_negative(files[0]);
    const cv::Mat density = compute::calculate_density(negative);
    const compute::FilmParameters film = measure(density);
    const PaperCurve curve = paper_curve(options["--paper"], number("--contrast"));
    const std::vector<float> cmy{static_cast<float>(factor("--cyan")),
                                 static_cast<float>(factor("--magenta")),
                                 static_cast<float>(factor("--yellow"))};
    const cv::Mat positive = compute::simulate_print(
        negative, cmy, curve.alpha, std::nullopt, factor("--brightness"), curve.model_type,
        film.d_min, film.d_max, curve.d_offset, std::nullopt,
        CHROMA_NEUTRAL + number("--chroma") / SLIDER_SCALE, curve.shape);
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
