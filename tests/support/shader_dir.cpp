/*
 * Builds shader bundles in memory and gives a test its own compute folder to fill with sources, a
 * bundle or copies of the shipped shaders. The constructor makes the folder, clears the caches and
 * points the program at it; the write and copy methods then touch files alone. As they leave the
 * caches as they are, files belong in place before the test first loads a shader.
 */
#include "tests/support/shader_dir.h"

#include <algorithm>

#include "compute/pipelines.h"
#include "compute/shader_sources.h"
#include "functionalities/helper.h"
#include "functionalities/notice.h"
#include "misc/paths.h"

namespace velmora::testing {
namespace fs = std::filesystem;

namespace {

// Least significant byte first on any machine: 258 becomes the bytes 2, 1, 0, 0.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string make_bundle(const std::map<std::string, std::string>& entries, bool with_notice,
                        const std::string& trailing) {
    std::string payload;
    put_u32(payload, static_cast<std::uint32_t>(entries.size()));
    for (const auto& [name, text] : entries) {
        // The length written below is that of the encoded blob, not of the text; the name goes in
        // as it is.
        const std::string blob = helper::encode(text);
        put_u32(payload, static_cast<std::uint32_t>(name.size()));
        payload += name;
        put_u32(payload, static_cast<std::uint32_t>(blob.size()));
        payload += blob;
    }
    payload += trailing;
    return with_notice ? notice::wrap(payload) : payload;
}

ScopedComputeDir::ScopedComputeDir() {
    fs::create_directories(dir_.path() / "shaders");
    compute::reset_pipeline_cache_for_tests();
    compute::reset_shader_sources_for_tests();
    compute::set_compute_dir_for_tests(dir_.path());
}

ScopedComputeDir::~ScopedComputeDir() {
    // Runs before dir_ is destroyed, so the override is gone by the time the folder is deleted.
    compute::set_compute_dir_for_tests({});
    compute::reset_pipeline_cache_for_tests();
    compute::reset_shader_sources_for_tests();
}

void ScopedComputeDir::write_source(const std::string& name, const std::string& text) const {
    write_file(dir_.path() / "shaders" / (name + ".wgsl"), text);
}

void ScopedComputeDir::write_bundle(const std::string& bytes) const {
    write_file(dir_.path() / "shaders.enc", bytes);
}

void ScopedComputeDir::copy_shipped_sources(const std::vector<std::string>& except) const {
    for (const auto& entry : fs::directory_iterator(paths::program_dir() / "compute" / "shaders")) {
        const std::string stem = entry.path().stem().string();
        // Names are compared without extension. A file already in the folder makes copy_file
        // throw, so sources written beforehand have to be listed in except.
        if (std::find(except.begin(), except.end(), stem) != except.end()) continue;
        fs::copy_file(entry.path(), dir_.path() / "shaders" / entry.path().filename());
    }
}

}  // namespace velmora::testing

namespace velmora::testing {

void ScopedComputeDir::copy_shipped_source(const std::string& name) const {
    const std::string file = name + ".wgsl";
    fs::copy_file(paths::program_dir() / "compute" / "shaders" / file, dir_.path() / "shaders" / file,
                  fs::copy_options::overwrite_existing);
}

}  // namespace velmora::testing
