// WGSL sources by name: a plain file in compute/shaders, else an entry of the
// enciphered bundle compute/shaders.enc; and assembled shader texts.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora::compute {

// The folder that holds "shaders/" and "shaders.enc": "compute" beside the program.
std::filesystem::path compute_dir();
// Tests point the compute folder elsewhere; an empty path restores the default.
void set_compute_dir_for_tests(const std::filesystem::path& dir);

// The WGSL text of that name (plain file first, read anew on every call).
std::string get_source(const std::string& name);

// The generated block declaring OFFSET_SIG and HALF_OFFSET_SIG.
std::string constants_block();

// Constants block, "film_math" and the named sources, joined by line feeds; cached by
// the list of names.
std::string assemble(const std::vector<std::string>& names);

using SourceMap = std::map<std::string, std::string>;
// The whole deciphered bundle, loaded once on first need.
std::shared_ptr<const SourceMap> load_enc();

// Parses the bytes of a bundle file (notice header optional) into its entries.
SourceMap parse_bundle(std::string_view data);

// Forgets the loaded bundle and the assembled texts (tests only).
void reset_shader_sources_for_tests();

}  // namespace velmora::compute
