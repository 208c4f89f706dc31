// The program does not start without its raw-decoder plug-in: a copy of it in a folder
// without the plug-in's folder ends at once, saying why; the same copy beside the
// plug-in's folder starts and ends normally.
#include <gtest/gtest.h>

#include <filesystem>

#include "misc/paths.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
namespace fx = velmora::testing;

TEST(StartUp, RefusesToRunWithoutThePlugIn) {
    fx::TempDir dir;
    const fs::path bin = velmora::paths::program_dir();
    fs::copy_file(bin / "velmora", dir / "velmora");
    fs::create_symlink(bin / "libwebgpu_wrapper.so", dir / "libwebgpu_wrapper.so");
    const std::vector<std::pair<std::string, std::optional<std::string>>> env{
        {"HOME", dir.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}, {"VELMORA_TEST_CRASH", std::nullopt}};

    const fx::CommandResult without = fx::run_program({(dir / "velmora").string()}, env);
    EXPECT_EQ(without.exit_code, 1);
    EXPECT_NE(without.err.find("Cannot start: Could not load the raw-decoder plug-in"), std::string::npos)
        << without.err;
    EXPECT_EQ(without.err.find("starting"), std::string::npos) << without.err;

    fs::create_directory_symlink(bin / "quarnel", dir / "quarnel");
    const fx::CommandResult with = fx::run_program({(dir / "velmora").string()}, env);
    EXPECT_EQ(with.exit_code, 0) << with.err;
    EXPECT_NE(with.err.find("Velmora 1.7.1 starting"), std::string::npos) << with.err;
}
