#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "compute/pipelines.h"
#include "misc/errors.h"
#include "tests/support/shader_dir.h"

namespace velmora::compute {
namespace {

using testing::ScopedComputeDir;

TEST(Pipelines, PrewarmBuildsFourModulesAndElevenPipelinesOnce) {
    ScopedComputeDir dir;
    dir.copy_shipped_sources();
    prewarm();
    EXPECT_EQ(cached_module_count(), 4u);
    EXPECT_EQ(cached_pipeline_count(), 11u);
    const WGPUComputePipeline density = get_pipeline("pointwise", "calculate_density");
    prewarm();
    EXPECT_EQ(cached_module_count(), 4u);
    EXPECT_EQ(cached_pipeline_count(), 11u);
    EXPECT_EQ(get_pipeline("pointwise", "calculate_density"), density);
}

TEST(Pipelines, EntriesOfOneFileShareItsModule) {
    ScopedComputeDir dir;
    dir.copy_shipped_sources();
    const WGPUComputePipeline first = get_pipeline("pointwise", "calculate_density");
    EXPECT_EQ(get_pipeline("pointwise", "calculate_density"), first);
    get_pipeline("pointwise", "gamma_correction");
    EXPECT_EQ(cached_module_count(), 1u);
    EXPECT_EQ(cached_pipeline_count(), 2u);
}

TEST(Pipelines, MissingToneStopsPrewarmAtPairEight) {
    ScopedComputeDir dir;
    dir.copy_shipped_sources({"tone"});
    EXPECT_THROW(prewarm(), FileNotFoundError);
    EXPECT_EQ(cached_pipeline_count(), 7u);  // the seven "pointwise" pairs
    EXPECT_EQ(cached_module_count(), 1u);
    // Pairs after the failure were not attempted.
    dir.copy_shipped_source("tone");
    prewarm();
    EXPECT_EQ(cached_pipeline_count(), 11u);
}

TEST(Pipelines, CompileAndEntryPointErrorsCacheNothingForThePair) {
    ScopedComputeDir dir;
    dir.copy_shipped_sources();
    dir.write_source("broken", "fn oops( {");
    EXPECT_THROW(get_pipeline("broken", "main"), RuntimeError);
    EXPECT_EQ(cached_module_count(), 0u);

    // An unknown entry point fails at pipeline creation; the module stays cached and the
    // next request tries the pipeline again.
    EXPECT_THROW(get_pipeline("pointwise", "no_such_entry"), RuntimeError);
    EXPECT_EQ(cached_module_count(), 1u);
    EXPECT_EQ(cached_pipeline_count(), 0u);
    EXPECT_THROW(get_pipeline("pointwise", "no_such_entry"), RuntimeError);
    EXPECT_EQ(cached_module_count(), 1u);

    // A pair outside the warm-up list is built like any other.
    dir.write_source("extra", "@compute @workgroup_size(1) fn main() {}");
    EXPECT_NE(get_pipeline("extra", "main"), nullptr);
}

// The background warm-up builds the print road's pipelines, or holds the failure that
// stopped it; the next user meets the same failure itself.
TEST(Pipelines, BackgroundPrewarmBuildsThePrintRoadOrHoldsItsFailure) {
    {
        ScopedComputeDir dir;
        dir.copy_shipped_sources();
        prewarm_in_background(PRINT_ROAD_ENTRIES).get();
        EXPECT_EQ(cached_pipeline_count(), 4u);
        EXPECT_EQ(cached_module_count(), 3u);  // pointwise, resample, tone
    }
    ScopedComputeDir dir;
    dir.copy_shipped_sources({"tone"});
    std::future<void> warm = prewarm_in_background(PRINT_ROAD_ENTRIES);
    EXPECT_THROW(warm.get(), FileNotFoundError);
    EXPECT_EQ(cached_pipeline_count(), 2u);  // the two pairs before the print
    EXPECT_THROW(get_pipeline("tone", "simulate_print"), FileNotFoundError);
}

TEST(Pipelines, ThreadsAskingForOneMissingPairShareOnePipeline) {
    ScopedComputeDir dir;
    dir.copy_shipped_sources();
    std::vector<WGPUComputePipeline> got(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&got, i] { got[i] = get_pipeline("remap", "remap"); });
    for (auto& t : threads) t.join();
    for (auto p : got) EXPECT_EQ(p, got[0]);
    EXPECT_EQ(cached_pipeline_count(), 1u);
}

}  // namespace
}  // namespace velmora::compute
