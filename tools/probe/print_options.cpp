/*
 * Turns command-line words into files and option texts, then into frame settings and print
 * parameters. Parsing checks only names and counts; a text becomes a number when a caller asks for
 * it, so a bad number is reported at that point.
 */
#include "tools/probe/print_options.h"

#include <cmath>

#include "misc/errors.h"
#include "velmora/processing_params.h"

namespace velmora::probe {

double PrintOptions::number(const std::string& name) const {
    const std::string& text = values.at(name);
    try {
        // stod stops at the first character it can't use: "12abc" gives 12 with used = 2 of 5, and
        // is refused below like text that makes it throw.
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
    // insert keeps existing keys, so an extra option can't replace a print option's default.
    options.values.insert(extra.begin(), extra.end());
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].rfind("--", 0) != 0) {
            options.files.push_back(args[i]);
            continue;
        }
        if (!options.values.count(args[i]) || i + 1 >= args.size())
            throw ValueError("unknown option or missing value: " + args[i]);
        // The next word is taken whatever it looks like, so "--cyan -5" works; a repeated option
        // keeps its last value.
        options.values[args[i]] = args[i + 1];
        ++i;
    }
    if (options.files.size() != files)
        throw ValueError("expected " + std::to_string(files) + " file arguments, got " +
                         std::to_string(options.files.size()));
    return options;
}

int PrintOptions::position(const std::string& name) const {
    const double value = number(name);
    // "1e3" passes as 1000 and "2.5" fails. NaN differs from itself and infinity exceeds the
    // bound, so the cast to int stays in range.
    if (value != std::trunc(value) || std::abs(value) > 100000)
        throw ValueError(name + " needs a whole number, got " + values.at(name));
    return static_cast<int>(value);
}

frames::FrameParams frame_params_of(const PrintOptions& options) {
    frames::FrameParams params;
    params.paper_model = options.values.at("--paper");
    params.contrast = options.position("--contrast");
    params.cyan = options.position("--cyan");
    params.magenta = options.position("--magenta");
    params.yellow = options.position("--yellow");
    params.brightness = options.position("--brightness");
    params.chroma = options.position("--chroma");
    return params;
}

compute::PrintParams print_params_of(const PrintOptions& options) {
    return app::print_params_of(frame_params_of(options));
}

}  // namespace velmora::probe
