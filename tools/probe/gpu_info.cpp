// velmora-probe gpu-info: the device the program runs its kernels on.
#include <cstdio>

#include "compute/device.h"
#include "tools/probe/probe.h"

namespace velmora::probe {
namespace {

// The arguments are unnamed and so ignored: extra words on the command line change nothing.
int gpu_info(const Args&) {
    const compute::GpuDevice& gpu = compute::get_device();
    std::printf("device: %s\nbackend: %s\n", gpu.name.c_str(), gpu.backend.c_str());
    // The casts make the arguments match %llu, since the type behind a 64-bit limit differs
    // between platforms and a mismatch in printf is undefined.
    std::printf("max-storage-buffer-binding-size: %llu\nmax-buffer-size: %llu\n",
                static_cast<unsigned long long>(gpu.limits.maxStorageBufferBindingSize),
                static_cast<unsigned long long>(gpu.limits.maxBufferSize));
    std::printf("max-texture-dimension-2d: %u\n", gpu.limits.maxTextureDimension2D);
    std::printf("float32-filterable: %s\n", compute::has_float32_filterable() ? "yes" : "no");
    return 0;
}

const ProbeCommand command("gpu-info", "", gpu_info);

}  // namespace
}  // namespace velmora::probe
