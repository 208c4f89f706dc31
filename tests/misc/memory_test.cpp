// The memory a read may count on: what a control group's limit leaves free, on both
// kinds of hierarchy, and the refusal that names the file.
#include <gtest/gtest.h>

#include "misc/errors.h"
#include "misc/memory.h"
#include "tests/support/test_support.h"

using namespace velmora;
namespace fx = velmora::testing;
namespace fs = std::filesystem;

namespace {

// A group folder with these files.
void group(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& files) {
    fs::create_directories(folder);
    for (const auto& [name, text] : files) fx::write_file(folder / name, text);
}

}  // namespace

TEST(CgroupMemory, TheTightestLimitOnTheWayUpCounts) {
    struct Case {
        const char* what;
        std::string proc_cgroup;
        std::function<void(const fs::path& root)> make;
        std::optional<std::uint64_t> free;
    };
    const std::string v1_unlimited = "9223372036854771712";
    const Case cases[] = {
        {"v1: the group's limit less its use, inactive file pages free",
         "9:name=systemd:/\n4:memory:/jobs/a\n1:cpu:/\n",
         [&](const fs::path& root) {
             group(root / "memory", {{"memory.limit_in_bytes", v1_unlimited + "\n"}});
             group(root / "memory/jobs", {{"memory.limit_in_bytes", v1_unlimited + "\n"}});
             group(root / "memory/jobs/a", {{"memory.limit_in_bytes", "1000000\n"},
                                            {"memory.usage_in_bytes", "700000\n"},
                                            {"memory.stat", "cache 300000\ntotal_inactive_file 100000\n"}});
         },
         400000},
        {"v1: a parent's limit is tighter",
         "4:memory:/jobs/a\n",
         [&](const fs::path& root) {
             group(root / "memory/jobs", {{"memory.limit_in_bytes", "500000\n"}, {"memory.usage_in_bytes", "450000\n"}});
             group(root / "memory/jobs/a", {{"memory.limit_in_bytes", "1000000\n"}, {"memory.usage_in_bytes", "100000\n"}});
         },
         50000},
        {"v1: no limit anywhere", "4:memory:/jobs/a\n",
         [&](const fs::path& root) {
             group(root / "memory/jobs/a", {{"memory.limit_in_bytes", v1_unlimited + "\n"}, {"memory.usage_in_bytes", "5\n"}});
         },
         std::nullopt},
        {"v1: inside a namespace, the mount is the group", "4:memory:/\n",
         [&](const fs::path& root) {
             group(root / "memory", {{"memory.limit_in_bytes", "2000000\n"}, {"memory.usage_in_bytes", "500000\n"}});
         },
         1500000},
        {"v2: memory.max less memory.current, inactive file pages free", "0::/user.slice/app\n",
         [&](const fs::path& root) {
             group(root, {{"cgroup.controllers", "cpu memory\n"}});
             group(root / "user.slice", {{"memory.max", "max\n"}, {"memory.current", "900000\n"}});
             group(root / "user.slice/app", {{"memory.max", "3000000\n"},
                                             {"memory.current", "2000000\n"},
                                             {"memory.stat", "anon 1500000\nfile 500000\ninactive_file 250000\n"}});
         },
         1250000},
        {"v2: used beyond its limit leaves nothing", "0::/app\n",
         [&](const fs::path& root) {
             group(root, {{"cgroup.controllers", "memory\n"}});
             group(root / "app", {{"memory.max", "1000\n"}, {"memory.current", "5000\n"}});
         },
         0},
        {"no memory hierarchy at all", "0::/app\n", [](const fs::path&) {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fx::TempDir dir;
        fx::write_file(dir / "cgroup", c.proc_cgroup);
        c.make(dir / "sys");
        EXPECT_EQ(memory::cgroup_free_bytes(dir / "cgroup", dir / "sys"), c.free);
    }
}

TEST(CgroupMemory, ARefusalNamesTheFileAndTheFigures) {
    const fx::ScopedAvailableMemory free(2000000);
    EXPECT_NO_THROW(memory::require_available("/scans/a.tif", 400, 500, 2000000));
    EXPECT_EQ(fx::error_of([] { memory::require_available("/scans/a.tif", 400, 500, 2400000); }),
              "Not enough memory to read a.tif: its 500 x 400 pixels need 2.4 MB, and 2.0 MB are free");
    EXPECT_THROW(memory::require_available("/scans/a.tif", 400, 500, 2400000), MemoryError);
}
