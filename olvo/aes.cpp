// AES-128 block cipher and the byte-array wrapper.

#include "olvo/aes.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "olvo/hex.h"
#include "olvo/strfunc.h"

namespace {

// The substitution table and its inverse.
constexpr uint8_t sbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

constexpr uint8_t rsbox[256] = {
    0x52, 0x09, 0x6a, 0xd5, 0x30, 0x36, 0xa5, 0x38, 0xbf, 0x40, 0xa3, 0x9e, 0x81, 0xf3, 0xd7, 0xfb,
    0x7c, 0xe3, 0x39, 0x82, 0x9b, 0x2f, 0xff, 0x87, 0x34, 0x8e, 0x43, 0x44, 0xc4, 0xde, 0xe9, 0xcb,
    0x54, 0x7b, 0x94, 0x32, 0xa6, 0xc2, 0x23, 0x3d, 0xee, 0x4c, 0x95, 0x0b, 0x42, 0xfa, 0xc3, 0x4e,
    0x08, 0x2e, 0xa1, 0x66, 0x28, 0xd9, 0x24, 0xb2, 0x76, 0x5b, 0xa2, 0x49, 0x6d, 0x8b, 0xd1, 0x25,
    0x72, 0xf8, 0xf6, 0x64, 0x86, 0x68, 0x98, 0x16, 0xd4, 0xa4, 0x5c, 0xcc, 0x5d, 0x65, 0xb6, 0x92,
    0x6c, 0x70, 0x48, 0x50, 0xfd, 0xed, 0xb9, 0xda, 0x5e, 0x15, 0x46, 0x57, 0xa7, 0x8d, 0x9d, 0x84,
    0x90, 0xd8, 0xab, 0x00, 0x8c, 0xbc, 0xd3, 0x0a, 0xf7, 0xe4, 0x58, 0x05, 0xb8, 0xb3, 0x45, 0x06,
    0xd0, 0x2c, 0x1e, 0x8f, 0xca, 0x3f, 0x0f, 0x02, 0xc1, 0xaf, 0xbd, 0x03, 0x01, 0x13, 0x8a, 0x6b,
    0x3a, 0x91, 0x11, 0x41, 0x4f, 0x67, 0xdc, 0xea, 0x97, 0xf2, 0xcf, 0xce, 0xf0, 0xb4, 0xe6, 0x73,
    0x96, 0xac, 0x74, 0x22, 0xe7, 0xad, 0x35, 0x85, 0xe2, 0xf9, 0x37, 0xe8, 0x1c, 0x75, 0xdf, 0x6e,
    0x47, 0xf1, 0x1a, 0x71, 0x1d, 0x29, 0xc5, 0x89, 0x6f, 0xb7, 0x62, 0x0e, 0xaa, 0x18, 0xbe, 0x1b,
    0xfc, 0x56, 0x3e, 0x4b, 0xc6, 0xd2, 0x79, 0x20, 0x9a, 0xdb, 0xc0, 0xfe, 0x78, 0xcd, 0x5a, 0xf4,
    0x1f, 0xdd, 0xa8, 0x33, 0x88, 0x07, 0xc7, 0x31, 0xb1, 0x12, 0x10, 0x59, 0x27, 0x80, 0xec, 0x5f,
    0x60, 0x51, 0x7f, 0xa9, 0x19, 0xb5, 0x4a, 0x0d, 0x2d, 0xe5, 0x7a, 0x9f, 0x93, 0xc9, 0x9c, 0xef,
    0xa0, 0xe0, 0x3b, 0x4d, 0xae, 0x2a, 0xf5, 0xb0, 0xc8, 0xeb, 0xbb, 0x3c, 0x83, 0x53, 0x99, 0x61,
    0x17, 0x2b, 0x04, 0x7e, 0xba, 0x77, 0xd6, 0x26, 0xe1, 0x69, 0x14, 0x63, 0x55, 0x21, 0x0c, 0x7d,
};

// Round constants, indexed from 1 (entry 0 is never read).
constexpr uint8_t Rcon[11] = {0x8d, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

constexpr uint8_t gf2(uint8_t x) {
    return static_cast<uint8_t>((x << 1) ^ (((x >> 7) & 1) * 0x1b));
}

constexpr uint8_t gfmul(uint8_t x, uint8_t y) {
    uint8_t r = 0;
    while (y) {
        if (y & 1)
            r ^= x;
        x = gf2(x);
        y >>= 1;
    }
    return r;
}

constexpr uint32_t word(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3) {
    return uint32_t(r0) | uint32_t(r1) << 8 | uint32_t(r2) << 16 | uint32_t(r3) << 24;
}

constexpr uint32_t rotl(uint32_t w, int n) { return (w << n) | (w >> (32 - n)); }

// One round's SubBytes, ShiftRows and MixColumns as lookups: te[k][x] is the
// column that the byte x in row k contributes after substitution and column
// mixing; td[k][x] the same for the inverse substitution and InvMixColumns.
// A column is a word with row 0 in its lowest byte.
struct RoundTables {
    uint32_t te[4][256];
    uint32_t td[4][256];
};

constexpr RoundTables makeRoundTables() {
    RoundTables t{};
    for (int x = 0; x < 256; ++x) {
        uint8_t s = sbox[x];
        uint32_t e = word(gfmul(s, 2), s, s, gfmul(s, 3));
        uint8_t v = rsbox[x];
        uint32_t d = word(gfmul(v, 14), gfmul(v, 9), gfmul(v, 13), gfmul(v, 11));
        for (int k = 0; k < 4; ++k) {
            t.te[k][x] = k ? rotl(e, 8 * k) : e;
            t.td[k][x] = k ? rotl(d, 8 * k) : d;
        }
    }
    return t;
}

alignas(64) constexpr RoundTables T = makeRoundTables();

inline uint32_t load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace

REALAES::REALAES() : state(nullptr), RoundKey(), Key(nullptr), keyCopy(), InvRoundKey(), keyed(false) {}

REALAES::~REALAES() {}

void REALAES::setKey(const uint8_t* key) {
    if (!key) {
        memset(RoundKey, 0, sizeof RoundKey);
        memset(InvRoundKey, 0, sizeof InvRoundKey);
        memset(keyCopy, 0, sizeof keyCopy);
        Key = nullptr;
        keyed = false;
        return;
    }
    memmove(keyCopy, key, sizeof keyCopy);
    Key = keyCopy;
    KeyExpansion();
    keyed = true;
}

void REALAES::AES128_ECB_encrypt(uint8_t* input, uint8_t* output) {
    BlockCopy(output, input);
    state = reinterpret_cast<state_t*>(output);
    Cipher();
    state = nullptr;
}

void REALAES::AES128_ECB_decrypt(uint8_t* input, uint8_t* output) {
    BlockCopy(output, input);
    state = reinterpret_cast<state_t*>(output);
    InvCipher();
    state = nullptr;
}

uint8_t REALAES::getSBoxValue(uint8_t num) { return sbox[num]; }

uint8_t REALAES::getSBoxInvert(uint8_t num) { return rsbox[num]; }

uint8_t REALAES::xtime(uint8_t x) { return gf2(x); }

void REALAES::BlockCopy(uint8_t* output, const uint8_t* input) {
    if (output != input)
        memmove(output, input, 16);
}

// Words 0-3 are the key; every later word is the word four back XOR the
// previous word, which for every fourth word first goes through RotWord,
// SubWord and the round constant. Then the round keys of the equivalent
// inverse cipher: InvMixColumns of round keys 1 to 9.
void REALAES::KeyExpansion() {
    memcpy(RoundKey, Key, 16);
    for (unsigned i = 4; i < 44; ++i) {
        uint8_t t[4];
        memcpy(t, RoundKey + (i - 1) * 4, 4);
        if (i % 4 == 0) {
            uint8_t first = t[0];
            t[0] = static_cast<uint8_t>(getSBoxValue(t[1]) ^ Rcon[i / 4]);
            t[1] = getSBoxValue(t[2]);
            t[2] = getSBoxValue(t[3]);
            t[3] = getSBoxValue(first);
        }
        for (unsigned j = 0; j < 4; ++j)
            RoundKey[i * 4 + j] = static_cast<uint8_t>(RoundKey[(i - 4) * 4 + j] ^ t[j]);
    }

    // InvMixColumns of a column through the inverse round tables: td[k][x]
    // is the contribution of row k holding rsbox[x], and rsbox[sbox[a]] is a.
    memcpy(InvRoundKey, RoundKey, sizeof InvRoundKey);
    for (unsigned i = 4; i < 40; ++i) {
        const uint8_t* a = RoundKey + i * 4;
        store32(InvRoundKey + i * 4, T.td[0][sbox[a[0]]] ^ T.td[1][sbox[a[1]]] ^ T.td[2][sbox[a[2]]] ^
                                         T.td[3][sbox[a[3]]]);
    }
}

// The 16 bytes of the block are reached through the whole block, never
// through its first column, which holds only 4 of them.
void REALAES::AddRoundKey(uint8_t round) {
    uint8_t* b = reinterpret_cast<uint8_t*>(state);
    const uint8_t* k = RoundKey + round * 16;
    for (int i = 0; i < 16; ++i)
        b[i] ^= k[i];
}

void REALAES::SubBytes() {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            (*state)[c][r] = getSBoxValue((*state)[c][r]);
}

void REALAES::InvSubBytes() {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            (*state)[c][r] = getSBoxInvert((*state)[c][r]);
}

// Row r moves r columns to the left.
void REALAES::ShiftRows() {
    state_t& s = *state;
    uint8_t t = s[0][1];
    s[0][1] = s[1][1];
    s[1][1] = s[2][1];
    s[2][1] = s[3][1];
    s[3][1] = t;

    t = s[0][2];
    s[0][2] = s[2][2];
    s[2][2] = t;
    t = s[1][2];
    s[1][2] = s[3][2];
    s[3][2] = t;

    t = s[0][3];
    s[0][3] = s[3][3];
    s[3][3] = s[2][3];
    s[2][3] = s[1][3];
    s[1][3] = t;
}

// Row r moves r columns to the right.
void REALAES::InvShiftRows() {
    state_t& s = *state;
    uint8_t t = s[3][1];
    s[3][1] = s[2][1];
    s[2][1] = s[1][1];
    s[1][1] = s[0][1];
    s[0][1] = t;

    t = s[0][2];
    s[0][2] = s[2][2];
    s[2][2] = t;
    t = s[1][2];
    s[1][2] = s[3][2];
    s[3][2] = t;

    t = s[0][3];
    s[0][3] = s[1][3];
    s[1][3] = s[2][3];
    s[2][3] = s[3][3];
    s[3][3] = t;
}

void REALAES::MixColumns() {
    for (int c = 0; c < 4; ++c) {
        uint8_t* a = (*state)[c];
        uint8_t all = static_cast<uint8_t>(a[0] ^ a[1] ^ a[2] ^ a[3]);
        uint8_t a0 = a[0];
        a[0] ^= static_cast<uint8_t>(all ^ xtime(static_cast<uint8_t>(a[0] ^ a[1])));
        a[1] ^= static_cast<uint8_t>(all ^ xtime(static_cast<uint8_t>(a[1] ^ a[2])));
        a[2] ^= static_cast<uint8_t>(all ^ xtime(static_cast<uint8_t>(a[2] ^ a[3])));
        a[3] ^= static_cast<uint8_t>(all ^ xtime(static_cast<uint8_t>(a[3] ^ a0)));
    }
}

void REALAES::InvMixColumns() {
    for (int c = 0; c < 4; ++c) {
        uint8_t* a = (*state)[c];
        uint8_t a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
        a[0] = static_cast<uint8_t>(gfmul(a0, 14) ^ gfmul(a1, 11) ^ gfmul(a2, 13) ^ gfmul(a3, 9));
        a[1] = static_cast<uint8_t>(gfmul(a0, 9) ^ gfmul(a1, 14) ^ gfmul(a2, 11) ^ gfmul(a3, 13));
        a[2] = static_cast<uint8_t>(gfmul(a0, 13) ^ gfmul(a1, 9) ^ gfmul(a2, 14) ^ gfmul(a3, 11));
        a[3] = static_cast<uint8_t>(gfmul(a0, 11) ^ gfmul(a1, 13) ^ gfmul(a2, 9) ^ gfmul(a3, 14));
    }
}

// FIPS-197 Cipher with every step folded into whole-column operations:
// AddRoundKey(0) as the block is loaded; rounds 1 to 9 each SubBytes,
// ShiftRows, MixColumns and AddRoundKey(round) as four table lookups per
// column; the last round SubBytes, ShiftRows and AddRoundKey(10) as
// substitutions of the shifted bytes. The block stays in registers between
// the rounds. Gives the same bytes as the single steps above.
void REALAES::Cipher() {
    uint8_t* b = reinterpret_cast<uint8_t*>(state);
    const uint8_t* rk = RoundKey;
    uint32_t s0 = load32(b) ^ load32(rk);
    uint32_t s1 = load32(b + 4) ^ load32(rk + 4);
    uint32_t s2 = load32(b + 8) ^ load32(rk + 8);
    uint32_t s3 = load32(b + 12) ^ load32(rk + 12);
    for (int round = 1; round < 10; ++round) {
        rk += 16;
        uint32_t t0 = T.te[0][s0 & 0xff] ^ T.te[1][(s1 >> 8) & 0xff] ^ T.te[2][(s2 >> 16) & 0xff] ^
                      T.te[3][s3 >> 24] ^ load32(rk);
        uint32_t t1 = T.te[0][s1 & 0xff] ^ T.te[1][(s2 >> 8) & 0xff] ^ T.te[2][(s3 >> 16) & 0xff] ^
                      T.te[3][s0 >> 24] ^ load32(rk + 4);
        uint32_t t2 = T.te[0][s2 & 0xff] ^ T.te[1][(s3 >> 8) & 0xff] ^ T.te[2][(s0 >> 16) & 0xff] ^
                      T.te[3][s1 >> 24] ^ load32(rk + 8);
        uint32_t t3 = T.te[0][s3 & 0xff] ^ T.te[1][(s0 >> 8) & 0xff] ^ T.te[2][(s1 >> 16) & 0xff] ^
                      T.te[3][s2 >> 24] ^ load32(rk + 12);
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 16;
    store32(b, word(sbox[s0 & 0xff], sbox[(s1 >> 8) & 0xff], sbox[(s2 >> 16) & 0xff], sbox[s3 >> 24]) ^
                   load32(rk));
    store32(b + 4, word(sbox[s1 & 0xff], sbox[(s2 >> 8) & 0xff], sbox[(s3 >> 16) & 0xff], sbox[s0 >> 24]) ^
                       load32(rk + 4));
    store32(b + 8, word(sbox[s2 & 0xff], sbox[(s3 >> 8) & 0xff], sbox[(s0 >> 16) & 0xff], sbox[s1 >> 24]) ^
                       load32(rk + 8));
    store32(b + 12, word(sbox[s3 & 0xff], sbox[(s0 >> 8) & 0xff], sbox[(s1 >> 16) & 0xff], sbox[s2 >> 24]) ^
                        load32(rk + 12));
}

// FIPS-197 InvCipher folded the same way: AddRoundKey(10) as the block is
// loaded; rounds 9 down to 1 each InvShiftRows, InvSubBytes,
// AddRoundKey(round) and InvMixColumns as four lookups per column, which
// works because InvMixColumns is linear: InvMixColumns(x ^ k) is
// InvMixColumns(x) ^ InvMixColumns(k), and the second half is precomputed in
// InvRoundKey; the last round InvShiftRows, InvSubBytes and AddRoundKey(0) as
// inverse substitutions of the shifted bytes.
void REALAES::InvCipher() {
    uint8_t* b = reinterpret_cast<uint8_t*>(state);
    const uint8_t* rk = RoundKey + 160;
    uint32_t s0 = load32(b) ^ load32(rk);
    uint32_t s1 = load32(b + 4) ^ load32(rk + 4);
    uint32_t s2 = load32(b + 8) ^ load32(rk + 8);
    uint32_t s3 = load32(b + 12) ^ load32(rk + 12);
    rk = InvRoundKey + 160;
    for (int round = 9; round > 0; --round) {
        rk -= 16;
        uint32_t t0 = T.td[0][s0 & 0xff] ^ T.td[1][(s3 >> 8) & 0xff] ^ T.td[2][(s2 >> 16) & 0xff] ^
                      T.td[3][s1 >> 24] ^ load32(rk);
        uint32_t t1 = T.td[0][s1 & 0xff] ^ T.td[1][(s0 >> 8) & 0xff] ^ T.td[2][(s3 >> 16) & 0xff] ^
                      T.td[3][s2 >> 24] ^ load32(rk + 4);
        uint32_t t2 = T.td[0][s2 & 0xff] ^ T.td[1][(s1 >> 8) & 0xff] ^ T.td[2][(s0 >> 16) & 0xff] ^
                      T.td[3][s3 >> 24] ^ load32(rk + 8);
        uint32_t t3 = T.td[0][s3 & 0xff] ^ T.td[1][(s2 >> 8) & 0xff] ^ T.td[2][(s1 >> 16) & 0xff] ^
                      T.td[3][s0 >> 24] ^ load32(rk + 12);
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk = RoundKey;
    store32(b, word(rsbox[s0 & 0xff], rsbox[(s3 >> 8) & 0xff], rsbox[(s2 >> 16) & 0xff], rsbox[s1 >> 24]) ^
                   load32(rk));
    store32(b + 4, word(rsbox[s1 & 0xff], rsbox[(s0 >> 8) & 0xff], rsbox[(s3 >> 16) & 0xff], rsbox[s2 >> 24]) ^
                       load32(rk + 4));
    store32(b + 8, word(rsbox[s2 & 0xff], rsbox[(s1 >> 8) & 0xff], rsbox[(s0 >> 16) & 0xff], rsbox[s3 >> 24]) ^
                       load32(rk + 8));
    store32(b + 12, word(rsbox[s3 & 0xff], rsbox[(s2 >> 8) & 0xff], rsbox[(s1 >> 16) & 0xff], rsbox[s0 >> 24]) ^
                        load32(rk + 12));
}

// Four blocks at a time through the same folded rounds as Cipher and
// InvCipher: the blocks do not depend on each other, so their lookups
// overlap in the processor instead of waiting one round after the other.
namespace {

struct Four {
    uint32_t s[4][4];
};

inline void loadFour(Four& f, const uint8_t* b, const uint8_t* rk) {
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            f.s[j][i] = load32(b + 16 * j + 4 * i) ^ load32(rk + 4 * i);
}

} // namespace

void REALAES::encryptBlocks(uint8_t* data, size_t count) {
    size_t done = 0;
    for (; done + 4 <= count; done += 4) {
        uint8_t* b = data + 16 * done;
        const uint8_t* rk = RoundKey;
        Four f;
        loadFour(f, b, rk);
        for (int round = 1; round < 10; ++round) {
            rk += 16;
            const uint32_t k0 = load32(rk), k1 = load32(rk + 4), k2 = load32(rk + 8), k3 = load32(rk + 12);
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                const uint32_t s0 = f.s[j][0], s1 = f.s[j][1], s2 = f.s[j][2], s3 = f.s[j][3];
                f.s[j][0] = T.te[0][s0 & 0xff] ^ T.te[1][(s1 >> 8) & 0xff] ^ T.te[2][(s2 >> 16) & 0xff] ^
                            T.te[3][s3 >> 24] ^ k0;
                f.s[j][1] = T.te[0][s1 & 0xff] ^ T.te[1][(s2 >> 8) & 0xff] ^ T.te[2][(s3 >> 16) & 0xff] ^
                            T.te[3][s0 >> 24] ^ k1;
                f.s[j][2] = T.te[0][s2 & 0xff] ^ T.te[1][(s3 >> 8) & 0xff] ^ T.te[2][(s0 >> 16) & 0xff] ^
                            T.te[3][s1 >> 24] ^ k2;
                f.s[j][3] = T.te[0][s3 & 0xff] ^ T.te[1][(s0 >> 8) & 0xff] ^ T.te[2][(s1 >> 16) & 0xff] ^
                            T.te[3][s2 >> 24] ^ k3;
            }
        }
        rk += 16;
        for (int j = 0; j < 4; ++j) {
            const uint32_t s0 = f.s[j][0], s1 = f.s[j][1], s2 = f.s[j][2], s3 = f.s[j][3];
            uint8_t* o = b + 16 * j;
            store32(o, word(sbox[s0 & 0xff], sbox[(s1 >> 8) & 0xff], sbox[(s2 >> 16) & 0xff], sbox[s3 >> 24]) ^
                           load32(rk));
            store32(o + 4, word(sbox[s1 & 0xff], sbox[(s2 >> 8) & 0xff], sbox[(s3 >> 16) & 0xff], sbox[s0 >> 24]) ^
                               load32(rk + 4));
            store32(o + 8, word(sbox[s2 & 0xff], sbox[(s3 >> 8) & 0xff], sbox[(s0 >> 16) & 0xff], sbox[s1 >> 24]) ^
                               load32(rk + 8));
            store32(o + 12,
                    word(sbox[s3 & 0xff], sbox[(s0 >> 8) & 0xff], sbox[(s1 >> 16) & 0xff], sbox[s2 >> 24]) ^
                        load32(rk + 12));
        }
    }
    if (done < count) {
        // The last one to three blocks go through the same rounds in a
        // block-sized scratch area (the blocks are independent), so that
        // no member is written and threads may share one keyed cipher.
        uint8_t last[64] = {0};
        size_t bytes = 16 * (count - done);
        memcpy(last, data + 16 * done, bytes);
        encryptBlocks(last, 4);
        memcpy(data + 16 * done, last, bytes);
    }
}

void REALAES::decryptBlocks(uint8_t* data, size_t count) {
    size_t done = 0;
    for (; done + 4 <= count; done += 4) {
        uint8_t* b = data + 16 * done;
        Four f;
        loadFour(f, b, RoundKey + 160);
        const uint8_t* rk = InvRoundKey + 160;
        for (int round = 9; round > 0; --round) {
            rk -= 16;
            const uint32_t k0 = load32(rk), k1 = load32(rk + 4), k2 = load32(rk + 8), k3 = load32(rk + 12);
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                const uint32_t s0 = f.s[j][0], s1 = f.s[j][1], s2 = f.s[j][2], s3 = f.s[j][3];
                f.s[j][0] = T.td[0][s0 & 0xff] ^ T.td[1][(s3 >> 8) & 0xff] ^ T.td[2][(s2 >> 16) & 0xff] ^
                            T.td[3][s1 >> 24] ^ k0;
                f.s[j][1] = T.td[0][s1 & 0xff] ^ T.td[1][(s0 >> 8) & 0xff] ^ T.td[2][(s3 >> 16) & 0xff] ^
                            T.td[3][s2 >> 24] ^ k1;
                f.s[j][2] = T.td[0][s2 & 0xff] ^ T.td[1][(s1 >> 8) & 0xff] ^ T.td[2][(s0 >> 16) & 0xff] ^
                            T.td[3][s3 >> 24] ^ k2;
                f.s[j][3] = T.td[0][s3 & 0xff] ^ T.td[1][(s2 >> 8) & 0xff] ^ T.td[2][(s1 >> 16) & 0xff] ^
                            T.td[3][s0 >> 24] ^ k3;
            }
        }
        const uint8_t* k = RoundKey;
        for (int j = 0; j < 4; ++j) {
            const uint32_t s0 = f.s[j][0], s1 = f.s[j][1], s2 = f.s[j][2], s3 = f.s[j][3];
            uint8_t* o = b + 16 * j;
            store32(o, word(rsbox[s0 & 0xff], rsbox[(s3 >> 8) & 0xff], rsbox[(s2 >> 16) & 0xff], rsbox[s1 >> 24]) ^
                           load32(k));
            store32(o + 4,
                    word(rsbox[s1 & 0xff], rsbox[(s0 >> 8) & 0xff], rsbox[(s3 >> 16) & 0xff], rsbox[s2 >> 24]) ^
                        load32(k + 4));
            store32(o + 8,
                    word(rsbox[s2 & 0xff], rsbox[(s1 >> 8) & 0xff], rsbox[(s0 >> 16) & 0xff], rsbox[s3 >> 24]) ^
                        load32(k + 8));
            store32(o + 12,
                    word(rsbox[s3 & 0xff], rsbox[(s2 >> 8) & 0xff], rsbox[(s1 >> 16) & 0xff], rsbox[s0 >> 24]) ^
                        load32(k + 12));
        }
    }
    if (done < count) {
        uint8_t last[64] = {0};
        size_t bytes = 16 * (count - done);
        memcpy(last, data + 16 * done, bytes);
        decryptBlocks(last, 4);
        memcpy(data + 16 * done, last, bytes);
    }
}


// Large payloads are spread over a few helper threads: ECB blocks do not
// depend on each other, so pieces of one payload may go through the rounds
// at the same time and give the same bytes. The caller announces a job and
// at once works on it itself; a helper takes pieces from a shared counter
// as soon as it is awake, so a late helper only takes fewer pieces and the
// caller never waits for one to wake. Only one job runs at a time: while the
// helpers are busy, another caller ciphers its payload alone.
namespace {

constexpr size_t parallelBytes = 64 * 1024;   // smaller payloads stay on the caller
constexpr size_t pieceBlocks = 256;           // 4 KiB a piece
constexpr unsigned maxHelpers = 5;

class CipherPool {
public:
    // The process's pool; null when the machine has one processor or no
    // thread can be started. A child made by fork gets a pool of its own
    // (threads do not survive a fork).
    static CipherPool* instance() {
        static std::atomic<CipherPool*> current{nullptr};
        static std::mutex making;
        CipherPool* pool = current.load(std::memory_order_acquire);
        pid_t self = getpid();
        if (pool != nullptr && pool->owner == self)
            return pool->helpers > 0 ? pool : nullptr;
        std::lock_guard<std::mutex> lock(making);
        pool = current.load(std::memory_order_acquire);
        if (pool == nullptr || pool->owner != self) {
            // The old pool belongs to the parent: it is left as it is.
            pool = new CipherPool(self);
            current.store(pool, std::memory_order_release);
        }
        return pool->helpers > 0 ? pool : nullptr;
    }

    // Ciphers count blocks at data with the keyed cipher, with the helpers
    // when they are free; false when they are busy (nothing done).
    bool run(REALAES& cipher, uint8_t* data, size_t count, bool forward) {
        std::unique_lock<std::mutex> submit(submitting, std::try_to_lock);
        if (!submit.owns_lock())
            return false;
        {
            std::lock_guard<std::mutex> lock(m);
            job.cipher = &cipher;
            job.data = data;
            job.count = count;
            job.forward = forward;
            job.pieces = (count + pieceBlocks - 1) / pieceBlocks;
            job.next.store(0, std::memory_order_relaxed);
            job.done.store(0, std::memory_order_relaxed);
            open = true;
            ++generation;
        }
        wake.notify_all();
        work();
        {
            // No helper joins from here on; those that joined finish their
            // pieces and leave.
            std::lock_guard<std::mutex> lock(m);
            open = false;
        }
        while (job.done.load(std::memory_order_acquire) < job.pieces || joined.load(std::memory_order_acquire) > 0)
            std::this_thread::yield();
        return true;
    }

private:
    struct Job {
        REALAES* cipher = nullptr;
        uint8_t* data = nullptr;
        size_t count = 0;
        bool forward = true;
        size_t pieces = 0;
        std::atomic<size_t> next{0};
        std::atomic<size_t> done{0};
    };

    pid_t owner;
    unsigned helpers = 0;
    std::mutex submitting;   // one job at a time
    std::mutex m;            // guards open and generation
    std::condition_variable wake;
    bool open = false;
    unsigned long generation = 0;
    std::atomic<unsigned> joined{0};   // helpers working on the current job
    Job job;

    explicit CipherPool(pid_t self) : owner(self) {
        unsigned cpus = std::thread::hardware_concurrency();
        unsigned want = cpus > 1 ? cpus - 1 : 0;
        if (want > maxHelpers)
            want = maxHelpers;
        for (unsigned i = 0; i < want; ++i) {
            try {
                std::thread(&CipherPool::helper, this).detach();
                ++helpers;
            } catch (...) {
                break;
            }
        }
    }

    // Takes pieces until none is left.
    void work() {
        for (;;) {
            size_t piece = job.next.fetch_add(1, std::memory_order_relaxed);
            if (piece >= job.pieces)
                return;
            size_t first = piece * pieceBlocks;
            size_t n = job.count - first < pieceBlocks ? job.count - first : pieceBlocks;
            uint8_t* at = job.data + 16 * first;
            if (job.forward)
                job.cipher->encryptBlocks(at, n);
            else
                job.cipher->decryptBlocks(at, n);
            job.done.fetch_add(1, std::memory_order_release);
        }
    }

    void helper() {
        unsigned long seen = 0;
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            wake.wait(lock, [&] { return open && generation != seen; });
            seen = generation;
            joined.fetch_add(1, std::memory_order_acq_rel);
            lock.unlock();
            work();
            joined.fetch_sub(1, std::memory_order_acq_rel);
            lock.lock();
        }
    }
};

} // namespace

namespace olvo {

realaes::realaes() {}

realaes::~realaes() {}

void realaes::setKey(const char* key) {
    cipher.setKey(reinterpret_cast<const uint8_t*>(key));
}

bool realaes::setKey(const char* key, size_t length) {
    if (!key || length < 16) {
        cipher.setKey(nullptr);
        return false;
    }
    cipher.setKey(reinterpret_cast<const uint8_t*>(key));
    return true;
}

byteArr* realaes::transform(byteArrRef* in, bool forward) {
    if (!in || !cipher.hasKey() || (in->length && !in->buffer))
        return nullptr;
    size_t n = in->length;
    size_t whole = n - n % 16;
    size_t padded = whole + (n % 16 ? 16 : 0);
    byteArr* out = new byteArr(padded);
    for (size_t off = 0; off < whole; off += 16) {
        if (forward)
            cipher.AES128_ECB_encrypt(in->buffer + off, out->buffer + off);
        else
            cipher.AES128_ECB_decrypt(in->buffer + off, out->buffer + off);
    }
    if (padded > whole) {
        uint8_t last[16] = {0};
        memcpy(last, in->buffer + whole, n - whole);
        if (forward)
            cipher.AES128_ECB_encrypt(last, out->buffer + whole);
        else
            cipher.AES128_ECB_decrypt(last, out->buffer + whole);
    }
    return out;
}

bool realaes::transformInPlace(unsigned char* data, size_t length, bool forward) {
    if (!cipher.hasKey() || length % 16 != 0 || (length > 0 && data == nullptr))
        return false;
    size_t count = length / 16;
    if (length >= parallelBytes) {
        CipherPool* pool = CipherPool::instance();
        if (pool != nullptr && pool->run(cipher, data, count, forward))
            return true;
    }
    if (forward)
        cipher.encryptBlocks(data, count);
    else
        cipher.decryptBlocks(data, count);
    return true;
}

bool realaes::encryptInPlace(unsigned char* data, size_t length) { return transformInPlace(data, length, true); }

bool realaes::decryptInPlace(unsigned char* data, size_t length) { return transformInPlace(data, length, false); }

byteArr* realaes::encrypt(byteArrRef* plain) { return transform(plain, true); }

byteArr* realaes::decrypt(byteArrRef* encrypted) { return transform(encrypted, false); }

char* realaes::generateKey() {
    srand(static_cast<unsigned>(time(nullptr)));
    char key[16];
    for (int i = 0; i < 16; ++i) {
        char c;
        do {
            int r = rand();
            float f = static_cast<float>(r) / 2147483648.0f * 93.0f + 33.0f + 1.0f;
            c = static_cast<char>(static_cast<int>(f));
        } while (c == ':');
        key[i] = c;
    }
    return makeString(key, sizeof key);
}

char* realaes::encryptString(const char* message) {
    if (!message)
        return nullptr;
    byteArr text(reinterpret_cast<const unsigned char*>(message), strlen(message));
    byteArr* enc = encrypt(text.getSimple());
    if (!enc)
        return nullptr;
    char* result = nullptr;
    if (enc->length) {
        char* hexText = encoder::hex::toHex(enc->getSimple());
        result = makeString(hexText);
        delete[] hexText;
    }
    delete enc;
    return result;
}

char* realaes::decryptString(const char* message) {
    if (!message)
        return nullptr;
    byteArr* bytes = encoder::hex::toBytes(message);
    if (!bytes)
        return nullptr;
    byteArr* dec = decrypt(bytes->getSimple());
    delete bytes;
    if (!dec)
        return nullptr;
    char* result = dec->length ? makeString(reinterpret_cast<char*>(dec->buffer), dec->length) : nullptr;
    delete dec;
    return result;
}

}  // namespace olvo
