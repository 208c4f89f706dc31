/*
 * Collects the subcommands in a map while static objects are constructed, then runs the one named
 * by the first argument. A missing or unknown name prints the usage lines and exits with 2, an
 * exception exits with 1, and otherwise the handler's own code is returned.
 */
#include <cstdio>
#include <exception>
#include <map>

#include "functionalities/decoder_client.h"
#include "misc/applog.h"
#include "tools/probe/probe.h"

namespace velmora::probe {
namespace {

struct Entry {
    std::string usage;
    Handler handler;
};

std::map<std::string, Entry>& registry() {
    // Built on the first call, so a ProbeCommand in another file can register whatever the
    // initialisation order.
    static std::map<std::string, Entry> commands;
    return commands;
}

}  // namespace

ProbeCommand::ProbeCommand(std::string name, std::string usage, Handler handler) {
    registry()[std::move(name)] = Entry{std::move(usage), std::move(handler)};
}

}  // namespace velmora::probe

int main(int argc, char** argv) {
    using namespace velmora::probe;
    if (argc < 2 || !registry().count(argv[1])) {
        std::fprintf(stderr, "usage:\n");
        for (const auto& [name, entry] : registry())
            std::fprintf(stderr, "  velmora-probe %s %s\n", name.c_str(), entry.usage.c_str());
        return 2;
    }
    velmora::applog::setup_logging();
    velmora::decoding::keep_recent_decodes();  // as the program does
    const Args args(argv + 2, argv + argc);
    try {
        return registry()[argv[1]].handler(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
