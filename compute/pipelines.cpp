/*
 * Builds WebGPU compute pipelines on demand and hands out cached ones. A request looks in the
 * pipeline map first; on a miss it takes build_lock, looks again, finds or compiles the file's
 * shader module, creates the pipeline and enters it in the map. Device work runs without
 * map_mutex, so requests for built pipelines go on meanwhile. The maps own their handles until the
 * test reset releases them; callers of get_pipeline only borrow. Warming up is the same request
 * made ahead for a list of keys.
 */
#include "compute/pipelines.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "compute/device.h"
#include "compute/shader_sources.h"
#include "misc/errors.h"

namespace velmora::compute {
namespace {

// Lookups of built pipelines take only the reader side of this; building is serialised
// by build_lock, which is held across device work.
std::shared_mutex map_mutex;
std::map<PipelineKey, WGPUComputePipeline> pipelines;
std::map<std::string, WGPUShaderModule> modules;
// Taken before map_mutex wherever both are held, so that the two cannot deadlock.
std::mutex build_lock;

WGPUComputePipeline find_pipeline(const PipelineKey& key) {
    std::shared_lock<std::shared_mutex> read(map_mutex);
    const auto it = pipelines.find(key);
    return it == pipelines.end() ? nullptr : it->second;
}

// Compilation errors of a shader module, joined; empty when it compiled.
std::string compilation_errors(WGPUShaderModule module) {
    std::string errors;
    WGPUCompilationInfoCallbackInfo callback{};
    // WaitAnyOnly lets the callback run only inside a wait on its future, here wait_for, so it can
    // write into the local string while that is still alive.
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPUCompilationInfoRequestStatus status,
                           WGPUCompilationInfo const* info, void* userdata, void*) {
        auto* out = static_cast<std::string*>(userdata);
        if (status != WGPUCompilationInfoRequestStatus_Success || !info) return;
        for (std::size_t i = 0; i < info->messageCount; ++i) {
            const WGPUCompilationMessage& m = info->messages[i];
            // Warnings and notes are passed over: only errors make compile_shader refuse the
            // module.
            if (m.type != WGPUCompilationMessageType_Error) continue;
            *out += "line " + std::to_string(m.lineNum) + ":" + std::to_string(m.linePos) + ": " +
                    to_string(m.message) + "\n";
        }
    };
    callback.userdata1 = &errors;
    wait_for(wgpuShaderModuleGetCompilationInfo(module, callback));
    return errors;
}

WGPUComputePipeline create_pipeline(const GpuDevice& gpu, WGPUShaderModule module,
                                    const PipelineKey& key) {
    WGPUComputePipelineDescriptor desc{};
    desc.layout = nullptr;  // "auto": derived from the shader
    desc.compute.module = module;
    desc.compute.entryPoint = string_view(key.second);
    // Starts out as a failure, so only a callback that reports success and brings a pipeline gets
    // past the check below.
    struct Result {
        WGPUCreatePipelineAsyncStatus status = WGPUCreatePipelineAsyncStatus_InternalError;
        WGPUComputePipeline pipeline = nullptr;
        std::string message;
    } result;
    WGPUCreateComputePipelineAsyncCallbackInfo callback{};
    callback.mode = WGPUCallbackMode_WaitAnyOnly;
    callback.callback = [](WGPUCreatePipelineAsyncStatus status, WGPUComputePipeline pipeline,
                           WGPUStringView message, void* userdata, void*) {
        auto* r = static_cast<Result*>(userdata);
        r->status = status;
        r->pipeline = pipeline;
        r->message = to_string(message);
    };
    callback.userdata1 = &result;
    wait_for(wgpuDeviceCreateComputePipelineAsync(gpu.device, &desc, callback));
    if (result.status != WGPUCreatePipelineAsyncStatus_Success || !result.pipeline) {
        if (result.pipeline) wgpuComputePipelineRelease(result.pipeline);
        throw RuntimeError("Could not create the compute pipeline " + key.first + "." +
                           key.second + ": " + result.message);
    }
    return result.pipeline;
}

}  // namespace

// WebGPU returns a module object even for WGSL that does not compile, so a non-null handle proves
// little; the compilation messages decide, and a refused module is released before the throw.
WGPUShaderModule compile_shader(const std::string& code, const std::string& name) {
    WGPUShaderSourceWGSL wgsl{};
    wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
    wgsl.code = string_view(code);
    WGPUShaderModuleDescriptor desc{};
    desc.nextInChain = &wgsl.chain;
    WGPUShaderModule module = wgpuDeviceCreateShaderModule(get_device().device, &desc);
    if (!module) throw RuntimeError("Could not create the shader module '" + name + "'");
    const std::string errors = compilation_errors(module);
    if (!errors.empty()) {
        wgpuShaderModuleRelease(module);
        throw RuntimeError("Shader '" + name + "' does not compile:\n" + errors);
    }
    return module;
}

WGPUComputePipeline get_pipeline(const std::string& file, const std::string& entry_point) {
    const PipelineKey key{file, entry_point};
    if (WGPUComputePipeline found = find_pipeline(key)) return found;
    std::lock_guard<std::mutex> guard(build_lock);
    // Another thread may have built this pipeline while this one waited for build_lock; without
    // the second look it would be built twice and the first handle lost from the map.
    if (WGPUComputePipeline found = find_pipeline(key)) return found;

    const GpuDevice& gpu = get_device();
    WGPUShaderModule module = nullptr;
    {
        std::shared_lock<std::shared_mutex> read(map_mutex);
        const auto it = modules.find(file);
        if (it != modules.end()) module = it->second;
    }
    // Entry points of one file share a module: the seven "pointwise" entries of ALL_ENTRIES
    // compile their text once.
    if (!module) {
        module = compile_shader(assemble({file}), file);
        std::unique_lock<std::shared_mutex> write(map_mutex);
        modules[file] = module;
    }
    // If this throws, the module stays cached but no pipeline is entered, so the next request for
    // the key tries again without compiling.
    WGPUComputePipeline pipeline = create_pipeline(gpu, module, key);
    std::unique_lock<std::shared_mutex> write(map_mutex);
    pipelines[key] = pipeline;
    return pipeline;
}

void prewarm() { prewarm(ALL_ENTRIES); }

void prewarm(std::span<const PipelineKey> entries) {
    for (const auto& [file, entry] : entries) get_pipeline(file, entry);
}

std::future<void> prewarm_in_background(std::span<const PipelineKey> entries) {
    return std::async(std::launch::async, [entries] {
        // Asked for before the loop, so that the device gets made even when entries is empty.
        get_device();
        prewarm(entries);
    });
}

std::size_t cached_module_count() {
    std::shared_lock<std::shared_mutex> read(map_mutex);
    return modules.size();
}

std::size_t cached_pipeline_count() {
    std::shared_lock<std::shared_mutex> read(map_mutex);
    return pipelines.size();
}

// Pipelines handed out earlier are released here too, so a caller must not go on using one it only
// borrowed.
void reset_pipeline_cache_for_tests() {
    std::lock_guard<std::mutex> guard(build_lock);
    std::unique_lock<std::shared_mutex> write(map_mutex);
    for (auto& [key, pipeline] : pipelines) wgpuComputePipelineRelease(pipeline);
    for (auto& [file, module] : modules) wgpuShaderModuleRelease(module);
    pipelines.clear();
    modules.clear();
}

}  // namespace velmora::compute
