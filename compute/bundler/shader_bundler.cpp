// Build step: enciphers the WGSL sources into the bundle "shaders.enc".
// Usage: velmora_shader_bundler OUT.enc SHADER.wgsl...
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "functionalities/helper.h"
#include "functionalities/notice.h"
#include "misc/file_names.h"

namespace {

// Lengths go out lowest byte first whatever the host's byte order: 258 (0x0102) becomes 02 01 00
// 00. A reader must rebuild them the same way.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// The payload is a shader count, then for each shader a name length, name, blob length and blob,
// so a reader can walk it without separators. Each source is encoded by itself and the finished
// payload is wrapped once more.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUT.enc SHADER.wgsl...\n", argv[0]);
        return 2;
    }
    std::string payload;
    // The count leaves out the program name and the output path: with argc 5 it is 3.
    put_u32(payload, static_cast<std::uint32_t>(argc - 2));
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        // Binary mode keeps line endings as they are, so the encoded text matches the source byte
        // for byte.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        std::ostringstream text;
        text << in.rdbuf();
        const std::string name = velmora::file_names::split_name(argv[i]).stem;
        const std::string blob = velmora::helper::encode(text.str());
        put_u32(payload, static_cast<std::uint32_t>(name.size()));
        payload += name;
        put_u32(payload, static_cast<std::uint32_t>(blob.size()));
        payload += blob;
    }
    const std::filesystem::path out(argv[1]);
    std::filesystem::create_directories(out.parent_path());
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    const std::string data = velmora::notice::wrap(payload);
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
    return file ? 0 : 1;
}
