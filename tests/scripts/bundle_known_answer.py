#!/usr/bin/env python3
"""Independent known-answer vector for the shader bundle's entry blobs.

Written from the format's description alone (key builder, ChaCha-structured block with
the bundle's constant, 64-bit counter and nonce, the 64-bit tag), with the key material
of functionalities/bundle_key.h copied by hand. Prints the blob of PLAINTEXT under NONCE
as hex; tests/functionalities/bundle_cipher_test.cpp holds the printed value.
"""
import struct

M = 0xFFFFFFFF
SEED = bytes([0x56, 0x65, 0x6c, 0x6d, 0x6f, 0x72, 0x61, 0x2d, 0x73, 0x65, 0x65, 0x64, 0x9e, 0x37, 0x79, 0xb9])
TINT = bytes([0x1f, 0x83, 0xd9, 0xab, 0xfb, 0x41, 0xbd, 0x6b, 0x5b, 0xe0, 0xcd, 0x19, 0x13, 0x7e, 0x21, 0x79])
INITIAL = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]
MIXING = [0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344]
BLOCK_CONSTANT = [0x6b72616d, 0x6f642d64, 0x656c7665, 0x706f6c65]
TAG_ROT, TAG_MUL, TAG_ADD = 13, 0x9e3779b1, 0x7f4a7c15
KEY_ROT1, KEY_ROT2 = 7, 11

PLAINTEXT = b"@compute @workgroup_size(64)\nfn main() {}\n// \xc3\xa9t\xc3\xa9 \xe2\x80\x94 65+ bytes of shader text, so two blocks.\n"
NONCE = bytes(range(1, 9))


def rotl(x, r):
    return ((x << r) | (x >> (32 - r))) & M


def profile(seed, tint):
    s = list(INITIAL)
    for i, v in enumerate(seed + tint):
        j = i % 8
        s[j] = (s[j] + v) & M
        s[j] = rotl(s[j], (v % 8) + 1)
        s[(j + 1) % 8] ^= s[j]
    for _ in range(4096):
        for j in range(8):
            t = rotl(s[(j + 1) % 8] ^ MIXING[j % 4], KEY_ROT1)
            s[j] = rotl((s[j] + t) & M, KEY_ROT2)
    return s


def qr(s, a, b, c, d):
    s[a] = (s[a] + s[b]) & M; s[d] = rotl(s[d] ^ s[a], 16)
    s[c] = (s[c] + s[d]) & M; s[b] = rotl(s[b] ^ s[c], 12)
    s[a] = (s[a] + s[b]) & M; s[d] = rotl(s[d] ^ s[a], 8)
    s[c] = (s[c] + s[d]) & M; s[b] = rotl(s[b] ^ s[c], 7)


def curve(key, counter, n0, n1):
    u = BLOCK_CONSTANT + key + [counter & M, (counter >> 32) & M, n0, n1]
    w = list(u)
    for _ in range(10):
        qr(w, 0, 4, 8, 12); qr(w, 1, 5, 9, 13); qr(w, 2, 6, 10, 14); qr(w, 3, 7, 11, 15)
        qr(w, 0, 5, 10, 15); qr(w, 1, 6, 11, 12); qr(w, 2, 7, 8, 13); qr(w, 3, 4, 9, 14)
    return b"".join(struct.pack("<I", (w[i] + u[i]) & M) for i in range(16))


def keystream_xor(key, nonce, data):
    n0, n1 = struct.unpack("<II", nonce)
    out = bytearray()
    for j in range(0, len(data), 64):
        ks = curve(key, j // 64, n0, n1)
        out += bytes(a ^ b for a, b in zip(data[j:j + 64], ks))
    return bytes(out)


def tag(key, data):
    a = key[0] ^ MIXING[1]
    e = key[1] ^ MIXING[2]
    for i in range(0, len(data), 4):
        v = struct.unpack("<I", data[i:i + 4].ljust(4, b"\0"))[0]
        a = rotl((a + v) & M, TAG_ROT)
        e = (((e ^ a) * TAG_MUL) + TAG_ADD) & M
    a = (a + (e ^ (len(data) & M))) & M
    return struct.pack("<II", a, e)


if __name__ == "__main__":
    key = profile(SEED, TINT)
    cipher = keystream_xor(key, NONCE, PLAINTEXT)
    print((NONCE + tag(key, cipher) + cipher).hex())
