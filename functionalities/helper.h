// Deciphering of the shader bundle's entry blobs.
//
// Blob layout: 8-byte nonce, 8-byte tag over the ciphertext and its length, then the
// ciphertext. The keystream is a ChaCha-structured block function with the bundle's
// own constant words, a 64-bit block counter and a 64-bit nonce.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "functionalities/bundle_key.h"

namespace velmora::helper {

using Key = std::array<std::uint32_t, 8>;

// Returns the plaintext of one entry blob; ValueError "transfer profile mismatch" when
// the tag does not match (any blob shorter than 16 bytes included).
std::string decode(std::string_view blob);

// Enciphers a plaintext into an entry blob under a fresh random nonce.
std::string encode(std::string_view plaintext);

// The building blocks, exposed for tests.
std::uint32_t rotl(std::uint32_t x, unsigned r);
Key build_key(const BundleKeyMaterial& material = SHADER_BUNDLE_KEY);
std::array<std::uint8_t, 64> keystream_block(const Key& key, std::uint64_t counter,
                                             std::uint32_t n0, std::uint32_t n1,
                                             const BundleKeyMaterial& material = SHADER_BUNDLE_KEY);
std::string apply_keystream(const Key& key, std::string_view nonce, std::string_view data,
                            const BundleKeyMaterial& material = SHADER_BUNDLE_KEY);
std::array<std::uint8_t, 8> tag(const Key& key, std::string_view data,
                                const BundleKeyMaterial& material = SHADER_BUNDLE_KEY);
// encode with a given nonce (tests and reproducible known answers).
std::string encode_with_nonce(std::string_view plaintext, std::string_view nonce8);

}  // namespace velmora::helper
