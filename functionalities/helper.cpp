/*
 * Enciphers and deciphers the blobs of the shader bundle by XOR with a keyed stream, and checks
 * each blob against a tag. Both directions rebuild the key from the bundle's material on every
 * call and keep no state in between. Encoding tags the finished ciphertext, so decoding can
 * compare the tag before it deciphers anything. The arithmetic and the order of nonce, tag and
 * ciphertext must stay alike on both sides, or existing blobs no longer decode.
 */
#include "functionalities/helper.h"

#include <openssl/rand.h>

#include <cstring>

#include "misc/errors.h"

namespace velmora::helper {
namespace {

std::uint32_t load_le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void store_le32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

void quarter_round(std::array<std::uint32_t, 16>& s, int a, int b, int c, int d) {
    s[a] += s[b];
    s[d] = rotl(s[d] ^ s[a], 16);
    s[c] += s[d];
    s[b] = rotl(s[b] ^ s[c], 12);
    s[a] += s[b];
    s[d] = rotl(s[d] ^ s[a], 8);
    s[c] += s[d];
    s[b] = rotl(s[b] ^ s[c], 7);
}

}  // namespace

// r must lie in 1..31: at 0 the right shift would be by all 32 bits, which C++ leaves undefined.
std::uint32_t rotl(std::uint32_t x, unsigned r) { return (x << r) | (x >> (32 - r)); }

Key build_key(const BundleKeyMaterial& m) {
    Key s = m.initial_state;
    std::array<std::uint8_t, 32> input{};
    std::memcpy(input.data(), m.seed.data(), 16);
    std::memcpy(input.data() + 16, m.tint.data(), 16);
    for (unsigned i = 0; i < 32; ++i) {
        const std::uint8_t v = input[i];
        // Byte i feeds word i % 8, so each word takes four of the 32 bytes. A byte of 19 is added
        // and then turns its word by 19 % 8 + 1 = 4 bits.
        const unsigned j = i % 8;
        s[j] += v;
        s[j] = rotl(s[j], (v % 8) + 1);
        s[(j + 1) % 8] ^= s[j];
    }
    for (int pass = 0; pass < 4096; ++pass) {
        for (unsigned j = 0; j < 8; ++j) {
            // The words change in place: word 7 mixes with word 0 as this pass has already updated
            // it, so the loop order is part of the key.
            const std::uint32_t t = rotl(s[(j + 1) % 8] ^ m.mixing[j % 4], m.key_rotation_1);
            s[j] = rotl(s[j] + t, m.key_rotation_2);
        }
    }
    return s;
}

std::array<std::uint8_t, 64> keystream_block(const Key& key, std::uint64_t counter,
                                             std::uint32_t n0, std::uint32_t n1,
                                             const BundleKeyMaterial& m) {
    std::array<std::uint32_t, 16> u{};
    for (int i = 0; i < 4; ++i) u[i] = m.block_constant[i];
    for (int i = 0; i < 8; ++i) u[4 + i] = key[i];
    u[12] = static_cast<std::uint32_t>(counter);
    u[13] = static_cast<std::uint32_t>(counter >> 32);
    u[14] = n0;
    u[15] = n1;
    std::array<std::uint32_t, 16> w = u;
    for (int round = 0; round < 10; ++round) {
        quarter_round(w, 0, 4, 8, 12);
        quarter_round(w, 1, 5, 9, 13);
        quarter_round(w, 2, 6, 10, 14);
        quarter_round(w, 3, 7, 11, 15);
        quarter_round(w, 0, 5, 10, 15);
        quarter_round(w, 1, 6, 11, 12);
        quarter_round(w, 2, 7, 8, 13);
        quarter_round(w, 3, 4, 9, 14);
    }
    std::array<std::uint8_t, 64> out{};
    // The rounds alone could be run backwards; adding the starting words prevents that.
    for (int i = 0; i < 16; ++i) store_le32(out.data() + 4 * i, w[i] + u[i]);
    return out;
}

std::string apply_keystream(const Key& key, std::string_view nonce, std::string_view data,
                            const BundleKeyMaterial& m) {
    unsigned char n[8] = {};
    // A shorter nonce is padded with zeros, and bytes past the eighth are ignored.
    std::memcpy(n, nonce.data(), std::min<std::size_t>(8, nonce.size()));
    const std::uint32_t n0 = load_le32(n), n1 = load_le32(n + 4);
    std::string out(data.size(), '\0');
    // XOR undoes itself, so this one loop serves both directions. Data of 130 bytes takes blocks
    // 0, 1 and 2, the last for 2 bytes only.
    for (std::size_t offset = 0, block = 0; offset < data.size(); offset += 64, ++block) {
        const auto ks = keystream_block(key, block, n0, n1, m);
        const std::size_t end = std::min(data.size(), offset + 64);
        for (std::size_t o = offset; o < end; ++o)
            out[o] = static_cast<char>(static_cast<unsigned char>(data[o]) ^ ks[o - offset]);
    }
    return out;
}

std::array<std::uint8_t, 8> tag(const Key& key, std::string_view data, const BundleKeyMaterial& m) {
    std::uint32_t a = key[0] ^ m.mixing[1];
    std::uint32_t e = key[1] ^ m.mixing[2];
    for (std::size_t i = 0; i < data.size(); i += 4) {
        unsigned char group[4] = {};
        std::memcpy(group, data.data() + i, std::min<std::size_t>(4, data.size() - i));
        const std::uint32_t v = load_le32(group);
        a = rotl(a + v, m.tag_rotation);
        e = (e ^ a) * m.tag_multiplier + m.tag_addend;
    }
    // The last group is padded with zeros, so 2 bytes and the same 2 bytes followed by two zeros
    // give equal groups; the length tells them apart.
    a = a + (e ^ static_cast<std::uint32_t>(data.size()));
    std::array<std::uint8_t, 8> out{};
    store_le32(out.data(), a);
    store_le32(out.data() + 4, e);
    return out;
}

std::string decode(std::string_view blob) {
    const Key key = build_key();
    const std::string_view nonce = blob.substr(0, std::min<std::size_t>(8, blob.size()));
    const std::string_view stored_tag =
        blob.size() > 8 ? blob.substr(8, std::min<std::size_t>(8, blob.size() - 8)) : std::string_view{};
    const std::string_view ciphertext = blob.size() > 16 ? blob.substr(16) : std::string_view{};
    const auto expected = tag(key, ciphertext);
    // A 12-byte blob has only 4 tag bytes and fails on size, before memcmp could read past them. A
    // 16-byte blob with a matching tag decodes to an empty string.
    if (stored_tag.size() != expected.size() ||
        std::memcmp(stored_tag.data(), expected.data(), expected.size()) != 0)
        throw ValueError("transfer profile mismatch");
    return apply_keystream(key, nonce, ciphertext);
}

std::string encode_with_nonce(std::string_view plaintext, std::string_view nonce8) {
    const Key key = build_key();
    const std::string ciphertext = apply_keystream(key, nonce8, plaintext);
    const auto t = tag(key, ciphertext);
    // The nonce must have 8 bytes, since decode looks for the tag at offset 8.
    std::string out(nonce8.substr(0, 8));
    out.append(reinterpret_cast<const char*>(t.data()), t.size());
    out += ciphertext;
    return out;
}

std::string encode(std::string_view plaintext) {
    unsigned char nonce[8];
    if (RAND_bytes(nonce, sizeof nonce) != 1) throw RuntimeError("no random bytes available");
    return encode_with_nonce(plaintext, std::string_view(reinterpret_cast<char*>(nonce), 8));
}

}  // namespace velmora::helper
