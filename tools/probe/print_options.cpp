#include "tools/probe/print_options.h"

#include "gui_components/util_paper.h"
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

compute::PrintParams print_params_of(const PrintOptions& options) {
    const auto factor = [&](const char* name) {
        return colour::get_brightness_val_from_slider_val(options.number(name));
    };
    compute::PrintParams p;
    colour::apply_paper(colour::get_paper_render_params(options.values.at("--paper"),
                                                        options.number("--contrast")),
                        p);
    p.brightness = {factor("--cyan"), factor("--magenta"), factor("--yellow")};
    p.overall_brightness = factor("--brightness");
    p.chroma = colour::get_chroma_factor_from_slider_val(options.number("--chroma"));
    return p;
}

}  // namespace velmora::probe
