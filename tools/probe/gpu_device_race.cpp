// velmora-probe gpu-device-race: many threads ask for the device before it exists.
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "compute/device.h"
#include "tools/probe/probe.h"

namespace velmora::probe {
namespace {

// The slots hold addresses, so the set collapses to one entry exactly when all sixteen threads got
// the same object; two distinct addresses would give exit code 1.
int gpu_device_race(const Args&) {
    constexpr int THREADS = 16;
    // Sized before the threads start: each writes its own element, so no lock is needed.
    std::vector<const compute::GpuDevice*> seen(THREADS);
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i)
        threads.emplace_back([&seen, i] { seen[i] = &compute::get_device(); });
    // The joins must come before the addresses are read.
    for (auto& t : threads) t.join();
    const std::set<const compute::GpuDevice*> distinct(seen.begin(), seen.end());
    if (distinct.size() != 1) {
        std::printf("%zu devices for %d threads\n", distinct.size(), THREADS);
        return 1;
    }
    std::printf("one device for %d threads\n", THREADS);
    return 0;
}

const ProbeCommand command("gpu-device-race", "", gpu_device_race);

}  // namespace
}  // namespace velmora::probe
