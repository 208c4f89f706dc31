// A temporary compute folder for shader-loading tests: plain sources and bundles.
#pragma once

#include <map>
#include <string>

#include "tests/support/test_support.h"

namespace velmora::testing {

// Bundle file bytes holding the given entries (in map order), optionally behind the
// notice header; extra bytes can be appended.
std::string make_bundle(const std::map<std::string, std::string>& entries, bool with_notice,
                        const std::string& trailing = {});

// Points the compute folder at a fresh temporary folder for its life and clears the
// shader and pipeline caches on the way in and out.
class ScopedComputeDir {
public:
    ScopedComputeDir();
    ~ScopedComputeDir();
    const std::filesystem::path& path() const { return dir_.path(); }
    void write_source(const std::string& name, const std::string& text) const;
    void write_bundle(const std::string& bytes) const;
    // Copies the program's shipped .wgsl files, except the ones named.
    void copy_shipped_sources(const std::vector<std::string>& except = {}) const;
    void copy_shipped_source(const std::string& name) const;

private:
    TempDir dir_;
};

}  // namespace velmora::testing
