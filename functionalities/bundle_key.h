// Key material of the shader bundle "shaders.enc".
//
// The bundle keeps casual readers from lifting the shader sources out of an installed
// program; it is obfuscation, not protection: anyone with the program has this key.
// The plain .wgsl files ship too and take precedence. The bundler that writes
// shaders.enc at build time uses these same values.
#pragma once

#include <array>
#include <cstdint>

namespace velmora::helper {

struct BundleKeyMaterial {
    std::array<std::uint8_t, 16> seed;
    std::array<std::uint8_t, 16> tint;
    std::array<std::uint32_t, 8> initial_state;  // key builder's starting words
    std::array<std::uint32_t, 4> mixing;         // key builder uses all, the tag words 1, 2
    std::array<std::uint32_t, 4> block_constant; // words 0-3 of every keystream block
    unsigned tag_rotation;
    std::uint32_t tag_multiplier;
    std::uint32_t tag_addend;
    unsigned key_rotation_1;
    unsigned key_rotation_2;
};

inline constexpr BundleKeyMaterial SHADER_BUNDLE_KEY{
    {0x56, 0x65, 0x6c, 0x6d, 0x6f, 0x72, 0x61, 0x2d, 0x73, 0x65, 0x65, 0x64, 0x9e, 0x37, 0x79, 0xb9},
    {0x1f, 0x83, 0xd9, 0xab, 0xfb, 0x41, 0xbd, 0x6b, 0x5b, 0xe0, 0xcd, 0x19, 0x13, 0x7e, 0x21, 0x79},
    {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au, 0x510e527fu, 0x9b05688cu, 0x1f83d9abu,
     0x5be0cd19u},
    {0x243f6a88u, 0x85a308d3u, 0x13198a2eu, 0x03707344u},
    {0x6b72616du, 0x6f642d64u, 0x656c7665u, 0x706f6c65u},
    13,
    0x9e3779b1u,
    0x7f4a7c15u,
    7,
    11,
};

}  // namespace velmora::helper
