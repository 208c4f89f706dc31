// velmora-probe: a test driver with one subcommand per file. Each file registers its
// subcommands with a static ProbeCommand.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velmora::probe {

using Args = std::vector<std::string>;
// Returns the process exit code; exceptions are reported by main.
using Handler = std::function<int(const Args& args)>;

struct ProbeCommand {
    ProbeCommand(std::string name, std::string usage, Handler handler);
};

}  // namespace velmora::probe
