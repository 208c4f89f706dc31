/*
 * Checks how the shared GPU device is created, reported and recreated after a failure. get_device
 * makes the device on first use and then returns the same object, so tests of the creation itself
 * need a process where none exists yet. Those tests start the velmora-probe program or run this
 * test binary again with an environment variable set, and judge the child by its exit code and
 * output. The others use the device of the current process and expect the llvmpipe Vulkan adapter,
 * so they fail on other hardware.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "compute/device.h"
#include "misc/errors.h"
#include "tests/support/test_support.h"
#include "tests/support/widget_support.h"

namespace velmora::compute {
namespace {

using testing::run_program;

TEST(GpuDevice, IsTheRealVulkanAdapterWithItsLimits) {
    const GpuDevice& gpu = get_device();
    EXPECT_EQ(gpu.backend, "Vulkan");
    EXPECT_NE(gpu.name.find("llvmpipe"), std::string::npos) << gpu.name;
    EXPECT_EQ(gpu.limits.maxStorageBufferBindingSize, 134217728u);
    EXPECT_GE(gpu.limits.maxBufferSize, gpu.limits.maxStorageBufferBindingSize);
    EXPECT_EQ(binding_limit(), 134217728u);
    EXPECT_TRUE(has_float32_filterable());
    // Compares addresses, not contents: a second call must return the very same object.
    EXPECT_EQ(&get_device(), &gpu);
}

TEST(GpuDevice, BindingLimitOverrideIsForTestsOnly) {
    set_binding_limit_for_tests(4096);
    EXPECT_EQ(binding_limit(), 4096u);
    // Zero removes the override. Without this call the 4096-byte limit would stay in force for
    // later tests in the process.
    set_binding_limit_for_tests(0);
    EXPECT_EQ(binding_limit(), get_device().limits.maxStorageBufferBindingSize);
}

// A fresh process, so that the creation itself is what the threads race for.
TEST(GpuDevice, ConcurrentFirstCallsMakeOneDeviceAndLogIt) {
    testing::TempDir home;
    const auto r = run_program({"velmora-probe", "gpu-device-race"}, {{"HOME", home.path().string()}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "one device for 16 threads\n");
    // The two creation records, once each.
    const auto count = [&](const std::string& s) {
        std::size_t n = 0;
        for (auto pos = r.err.find(s); pos != std::string::npos; pos = r.err.find(s, pos + 1)) ++n;
        return n;
    };
    // Both records must come from a thread named "Thread-...", so it was a racing thread that made
    // the device.
    EXPECT_EQ(count("INFO    compute.device [Thread-"), 2u) << r.err;
    EXPECT_EQ(count("] Using GPU device: llvmpipe"), 1u) << r.err;
    EXPECT_EQ(count(" (Vulkan)\n"), 1u) << r.err;
    EXPECT_EQ(count("] GPU limits: max-storage-buffer-binding-size=134217728, max-buffer-size="), 1u)
        << r.err;
}

TEST(GpuDevice, NoUsableAdapterGivesTheExactMessageNeverTheNullBackend) {
    // With both variables naming a missing file, the Vulkan loader finds no driver in the child
    // process.
    const auto r = run_program({"velmora-probe", "gpu-info"},
                               {{"VK_ICD_FILENAMES", "/nonexistent/icd.json"},
                                {"VK_DRIVER_FILES", "/nonexistent/icd.json"}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("No GPU adapter available. Velmora requires Metal (macOS) or DX12/Vulkan "
                         "(Windows) support.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Null"), std::string::npos) << r.out;
}

constexpr const char* DEVICE_CHILD_VARIABLE = "VELMORA_TEST_DEVICE_CHILD";

// Runs in a process of its own (started below), where no device exists yet.
TEST(GpuDeviceInItsOwnProcess, AFailedLimitsReadReleasesTheDeviceAndTheNextCallMakesOne) {
    // In an ordinary run an earlier test may already have made the device, and the forced failure
    // would then never be reached.
    if (!std::getenv(DEVICE_CHILD_VARIABLE)) GTEST_SKIP() << "runs in its own process";
    testing::LogCapture log;
    fail_limits_read_for_tests(true);
    try {
        get_device();
        ADD_FAILURE() << "a device was made";
    } catch (const RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Could not read the GPU device's limits");
    }
    // The device made before the failure is gone, not kept half made.
    EXPECT_EQ(log.matching("compute.device", "GPU device released").size(), 1u);

    fail_limits_read_for_tests(false);
    const GpuDevice& gpu = get_device();
    EXPECT_EQ(gpu.limits.maxStorageBufferBindingSize, 134217728u);
    EXPECT_EQ(&get_device(), &gpu);
    EXPECT_EQ(log.matching("compute.device", "Using GPU device: ").size(), 2u);  // one per making
    // One, not two: the first attempt failed before its limits could be logged.
    EXPECT_EQ(log.matching("compute.device", "GPU limits: ").size(), 1u);
    // Still one, so the second device was kept.
    EXPECT_EQ(log.matching("compute.device", "GPU device released").size(), 1u);
}

TEST(GpuDevice, AFailureAfterTheDeviceExistsLeavesNoPartialState) {
    const testing::ChildRun run =
        testing::run_self("GpuDeviceInItsOwnProcess.*", {{DEVICE_CHILD_VARIABLE, "1"}}, false);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // A skipped test also exits with 0, but is reported as 0 tests passed. This line proves that
    // the child really ran its test.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace velmora::compute
