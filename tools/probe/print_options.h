// The print options shared by the subcommands that print a negative: IN and OUT files,
// the paper and the control positions, as the program's controls take them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "compute/print_params.h"
#include "functionalities/frame_manager.h"
#include "tools/probe/probe.h"

namespace velmora::probe {

inline constexpr const char* PRINT_OPTIONS_USAGE =
    "[--paper KEY] [--contrast N] [--cyan N] [--magenta N] [--yellow N] [--brightness N] "
    "[--chroma N]";

struct PrintOptions {
    std::vector<std::string> files;              // the arguments that are no option
    std::map<std::string, std::string> values;   // every option, defaults filled in

    // The option's value as a number; ValueError naming it otherwise.
    double number(const std::string& name) const;
    // The option's value as a whole number (a control position); ValueError otherwise.
    int position(const std::string& name) const;
};

// Splits the arguments into files and "--name value" options: the print options and
// the extra ones given with their defaults. ValueError for an unknown option, a missing
// value or a file count other than `files`.
PrintOptions parse_print_options(const Args& args, std::size_t files,
                                 const std::map<std::string, std::string>& extra = {});

// A frame's settings with the paper and the control positions of the options; the film
// densities are left for the caller to measure.
frames::FrameParams frame_params_of(const PrintOptions& options);

// The print parameters those settings give, as the program builds them for a frame.
compute::PrintParams print_params_of(const PrintOptions& options);

}  // namespace velmora::probe
