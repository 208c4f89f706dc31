// A scriptable stand-in for the macOS services of the display-profile lookup: each
// service answers from a script, and every call is written to a log so that tests can
// check the order of calls and releases.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "gui_components/util_platform.h"

namespace velmora::testing {

class FakeDisplayProfilePlatform : public colour::DisplayProfilePlatform {
public:
    struct Script {
        bool core_graphics = true;
        bool core_foundation = true;
        bool color_sync = true;
        std::uint32_t display = 1;
        // Display colour-space step: results of the two copies (0 is null).
        colour::PlatformRef color_space = 0;
        colour::PlatformRef icc_data = 0;
        // ColorSync step.
        bool has_color_sync_profile_symbol = true;
        colour::PlatformRef color_sync_profile = 0;
        colour::PlatformRef color_sync_data = 0;
        // Contents of data objects by reference.
        std::map<colour::PlatformRef, QByteArray> data;
        // Calls that throw, by name ("exists") or as logged ("CFDataGetBytePtr(12)").
        std::set<std::string> failing_calls;
        // system_profiler.
        bool command_times_out = false;
        bool command_cannot_start = false;
        int exit_status = 1;
        QByteArray output;
        // File system: paths that exist, and folder listings (a listed folder exists).
        std::set<std::string> existing;
        std::map<std::string, std::vector<std::string>> folders;
        std::string home = "/Users/tester";
    };

    Script script;
    std::vector<std::string> calls;

    // Calls whose name starts with the prefix, in order.
    std::vector<std::string> calls_starting(const std::string& prefix) const;
    bool called(const std::string& name) const;

    void record(const std::string& call);
    void maybe_fail(const std::string& name);

    std::unique_ptr<colour::CoreGraphicsLibrary> load_core_graphics() override;
    std::unique_ptr<colour::CoreFoundationLibrary> load_core_foundation() override;
    std::unique_ptr<colour::ColorSyncLibrary> load_color_sync() override;
    colour::CommandResult run_command(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      std::chrono::milliseconds timeout) override;
    bool exists(const std::string& path) override;
    std::vector<std::string> list_folder(const std::string& folder) override;
    std::string home_dir() override;
};

}  // namespace velmora::testing
