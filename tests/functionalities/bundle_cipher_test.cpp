/*
 * Pins down the blobs that encode writes and decode reads: an 8-byte nonce, an 8-byte tag, then
 * ciphertext as long as the plain text. Round trips and a fixed-nonce answer cover the whole path,
 * damaged blobs cover the tag check, and the last tests call tag and apply_keystream directly with
 * the key from build_key.
 */
#include <gtest/gtest.h>

#include <string>

#include "functionalities/helper.h"
#include "misc/errors.h"

namespace velmora::helper {
namespace {

// Takes two digits per byte, so the input needs an even length.
std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// As 37 is odd, 256 positions in a row give 256 different bytes, so a shifted or repeated block
// cannot pass for the right one.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    return s;
}

TEST(BundleCipher, RoundTripsOverLengthsAroundWordsAndBlocks) {
    for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 63u, 64u, 65u, 128u, 1000u}) {
        const std::string plain = pattern(n);
        const std::string blob = encode(plain);
        ASSERT_EQ(blob.size(), n + 16);
        EXPECT_EQ(decode(blob), plain) << n << " bytes";
    }
}

TEST(BundleCipher, FreshNonceEveryEncode) {
    const std::string plain = "fn main() {}";
    const std::string a = encode(plain), b = encode(plain);
    // The nonce alone makes the two blobs differ, and decode takes it from the blob itself.
    EXPECT_NE(a, b);
    EXPECT_EQ(decode(a), plain);
    EXPECT_EQ(decode(b), plain);
}

// The expected blob comes from tests/scripts/bundle_known_answer.py, written from the
// format's description, not from this code.
TEST(BundleCipher, KnownAnswer) {
    const std::string plain =
        "@compute @workgroup_size(64)\nfn main() {}\n// \xc3\xa9t\xc3\xa9 \xe2\x80\x94 65+ bytes "
        "of shader text, so two blocks.\n";
    const std::string nonce = "\x01\x02\x03\x04\x05\x06\x07\x08";
    const std::string expected = from_hex(
        "01020304050607083e9245e5dffacc1e0e37cda7688489a6a715f059680c665b614ff8acb062a33506"
        "3599110910720355eda2a39dcadcd5c46eef3fbe2d418e45157feb1b4f7abdb93640db2f19bed53f67"
        "c0aceb2cddf6d0d1b34d483f805e0cacbe22ff1a95ca8aee54fdeb0ea20b");
    EXPECT_EQ(encode_with_nonce(plain, nonce), expected);
    EXPECT_EQ(decode(expected), plain);
}

TEST(BundleCipher, TamperedOrShortBlobsFailTheTagCheck) {
    const std::string blob = encode(pattern(70));
    // Starts behind the nonce and the tag, and flips one bit in each ciphertext byte in turn.
    for (std::size_t i = 16; i < blob.size(); ++i) {
        std::string bad = blob;
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        EXPECT_THROW(decode(bad), ValueError) << "flipped ciphertext byte " << i;
    }
    // Below 16 bytes the nonce and tag are incomplete, which must give the same message as a
    // failed tag.
    for (std::size_t n = 0; n < 16; ++n) {
        try {
            decode(blob.substr(0, n));
            ADD_FAILURE() << n << "-byte blob decoded";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "transfer profile mismatch");
        }
    }
    // A changed nonce is not covered by the tag: it deciphers to other bytes.
    std::string other_nonce = blob;
    other_nonce[0] = static_cast<char>(other_nonce[0] ^ 0x80);
    EXPECT_NE(decode(other_nonce), pattern(70));
}

TEST(BundleCipher, EmptyCiphertextAndLengthTerm) {
    const Key key = build_key();
    const auto empty_tag = tag(key, "");
    // With no ciphertext the nonce has nothing to act on, so any eight bytes will do.
    std::string blob(8, '\x42');
    blob.append(reinterpret_cast<const char*>(empty_tag.data()), 8);
    EXPECT_EQ(decode(blob), "");
    // Zero bytes inside the last group read the same; only the length term differs.
    EXPECT_NE(tag(key, std::string("ab", 2)), tag(key, std::string("ab\0", 3)));
}

TEST(BundleCipher, KeystreamRestartsAtBlockZeroForEveryBlob) {
    const Key key = build_key();
    const std::string nonce = "\x10\x20\x30\x40\x50\x60\x70\x80";
    // Zero bytes come out as the bare keystream. 130 bytes make two full blocks and one of 2
    // bytes.
    const std::string zeros(130, '\0');
    const std::string stream = apply_keystream(key, nonce, zeros);
    for (std::uint64_t j = 0; j < 3; ++j) {
        // The nonce is read as two little-endian words: 10 20 30 40 becomes 0x40302010.
        const auto block = keystream_block(key, j, 0x40302010u, 0x80706050u);
        const std::size_t len = std::min<std::size_t>(64, stream.size() - j * 64);
        EXPECT_EQ(stream.substr(j * 64, len),
                  std::string(reinterpret_cast<const char*>(block.data()), len));
    }
}

}  // namespace
}  // namespace velmora::helper
