#include "compute/shader_sources.h"

#include <atomic>
#include <charconv>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>

#include "functionalities/helper.h"
#include "functionalities/notice.h"
#include "misc/constants.h"
#include "misc/errors.h"
#include "misc/paths.h"
#include "misc/text.h"

namespace velmora::compute {
namespace fs = std::filesystem;

namespace {

std::mutex dir_mutex;
fs::path dir_override;

std::atomic<std::shared_ptr<const SourceMap>> enc_sources;
std::mutex enc_lock;

std::shared_mutex assembled_mutex;  // keeps the map itself consistent; no lock is held while loading
std::map<std::vector<std::string>, std::string> assembled;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw IOError("Could not read " + path.string());
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw IOError("Could not read " + path.string());
    return buffer.str();
}

std::string utf8_or_throw(std::string bytes, const std::string& what) {
    if (!text::is_valid_utf8(bytes)) throw UnicodeDecodeError(what + " is not valid UTF-8");
    return bytes;
}

std::uint32_t read_u32(std::string_view data, std::size_t pos) {
    if (pos > data.size() || data.size() - pos < 4)
        throw ValueError("shader bundle: a length field runs past the end of the data at byte " +
                         std::to_string(pos));
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + pos);
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Bytes [pos, pos + n) clipped to the end of the data.
std::string_view take(std::string_view data, std::size_t pos, std::size_t n) {
    if (pos >= data.size()) return {};
    return data.substr(pos, std::min<std::size_t>(n, data.size() - pos));
}

std::string shortest_double(double value) {
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    std::string text(buf, result.ptr);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

fs::path compute_dir() {
    std::lock_guard<std::mutex> guard(dir_mutex);
    if (!dir_override.empty()) return dir_override;
    return paths::program_dir() / "compute";
}

void set_compute_dir_for_tests(const fs::path& dir) {
    std::lock_guard<std::mutex> guard(dir_mutex);
    dir_override = dir;
}

SourceMap parse_bundle(std::string_view raw) {
    const std::string data = notice::strip(raw);
    const std::string_view view(data);
    SourceMap sources;
    const std::uint32_t count = read_u32(view, 0);
    std::size_t pos = 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t name_length = read_u32(view, pos);
        pos += 4;
        const std::string_view name = take(view, pos, name_length);
        pos += name_length;
        const std::uint32_t blob_length = read_u32(view, pos);
        pos += 4;
        const std::string_view blob = take(view, pos, blob_length);
        pos += blob_length;
        const std::string entry_name = utf8_or_throw(std::string(name), "shader bundle entry name");
        sources[entry_name] = utf8_or_throw(helper::decode(blob), "shader source '" + entry_name + "'");
    }
    return sources;
}

std::shared_ptr<const SourceMap> load_enc() {
    if (auto loaded = enc_sources.load()) return loaded;
    std::lock_guard<std::mutex> guard(enc_lock);
    if (auto loaded = enc_sources.load()) return loaded;
    const fs::path dir = compute_dir();
    const fs::path bundle = dir / "shaders.enc";
    if (!fs::exists(bundle)) {
        throw FileNotFoundError("Shader sources not found: neither " + (dir / "shaders").string() +
                                "/*.wgsl nor " + bundle.string() +
                                " exists.\nBuild the program (cmake --build) to generate "
                                "shaders.enc, or restore the compute/shaders folder.");
    }
    auto sources = std::make_shared<const SourceMap>(parse_bundle(read_file(bundle)));
    enc_sources.store(sources);
    return sources;
}

std::string get_source(const std::string& name) {
    const fs::path plain = compute_dir() / "shaders" / (name + ".wgsl");
    if (fs::exists(plain))
        return text::normalize_newlines(utf8_or_throw(read_file(plain), plain.string()));
    const auto sources = load_enc();
    const auto it = sources->find(name);
    if (it == sources->end()) throw KeyError("'" + name + "'");
    return it->second;
}

std::string constants_block() {
    return "// Generated from constants \u2014 do not edit.\n"
           "const OFFSET_SIG: f32 = " + shortest_double(OFFSET_SIG) + ";\n"
           "const HALF_OFFSET_SIG: f32 = " + shortest_double(HALF_OFFSET_SIG) + ";\n";
}

std::string assemble(const std::vector<std::string>& names) {
    {
        std::shared_lock<std::shared_mutex> read(assembled_mutex);
        const auto it = assembled.find(names);
        if (it != assembled.end()) return it->second;
    }
    std::string text = constants_block();
    text += "\n" + get_source("film_math");
    for (const auto& name : names) text += "\n" + get_source(name);
    std::unique_lock<std::shared_mutex> write(assembled_mutex);
    return assembled.emplace(names, std::move(text)).first->second;
}

void reset_shader_sources_for_tests() {
    std::lock_guard<std::mutex> guard(enc_lock);
    enc_sources.store(nullptr);
    std::unique_lock<std::shared_mutex> write(assembled_mutex);
    assembled.clear();
}

}  // namespace velmora::compute
