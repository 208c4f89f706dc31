#include "tools/probe/print_options.h"

#include "gui_components/util.h"
#include "misc/errors.h"

namespace velmora::probe {

double PrintOptions::number(const std::string& name) const {
    const std::string& text = values.at(name);
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        if (used == text.size()) return value;
    } catch (const std::exception&) {
    }
    throw ValueError(name + " needs a number, got " + text);
}

PrintOptions parse_print_options(const Args& args, std::size_t files,
                                 const std::map<std::string, std::string>& extra) {
    PrintOptions options;
    options.values = {{"--paper", "neutral"}, {"--contrast", "0"},   {"--cyan", "0"},
                      {"--magenta", "0"},     {"--yellow", "0"},     {"--brightness", "0"},
                      {"--chroma", "0"}};
    options.values.insert(extra.begin(), extra.end());
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].rfind("--", 0) != 0) {
            options.files.push_back(args[i]);
            continue;
        }
        if (!options.values.count(args[i]) || i + 1 >= args.size())
            throw ValueError("unknown option or missing value: " + args[i]);
        options.values[args[i]] = args[i + 1];
        ++i;
    }
    if (options.files.size() != files)
        throw ValueError("expected " + std::to_string(files) + " file arguments, got " +
                         std::to_string(options.files.size()));
    return options;
}

compute::PrintParams print_params_of(const PrintOptions& options, const film::DensityTriple& d_min,
                                     const film::DensityTriple& d_max) {
    const auto factor = [&](const char* name) {
        return colour::get_brightness_val_from_slider_val(options.number(name));
    };
    const colour::PaperRenderParams curve =
        colour::get_paper_render_params(options.values.at("--paper"), options.number("--contrast"));
    compute::PrintParams p;
    p.brightness = {factor("--cyan"), factor("--magenta"), factor("--yellow")};
    p.overall_brightness = factor("--brightness");
    p.model_type = curve.model_type == static_cast<int>(compute::PaperModel::Richards)
                       ? compute::PaperModel::Richards
                       : compute::PaperModel::Sigmoid;
    p.alpha = curve.alpha;
    p.d_min = {d_min[0], d_min[1], d_min[2]};
    p.d_max = {d_max[0], d_max[1], d_max[2]};
    p.d_offset = curve.d_offset;
    p.chroma = colour::get_chroma_factor_from_slider_val(options.number("--chroma"));
    p.richards_shape = curve.shape;
    return p;
}

}  // namespace velmora::probe
