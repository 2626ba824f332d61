// Portable AES-128 (FIPS-197) with 32-bit T-tables, for CPUs without AES-NI.
//
// A state column is handled as one little-endian word (row r in bits 8r..8r+7), the
// round keys are read the same way, so the byte layout of the schedule is the FIPS one
// on any host. Each T-table entry folds SubBytes and one column of MixColumns
// (InvSubBytes and InvMixColumns for decryption, FIPS-197 5.3.5). The tables are built
// at compile time from the field arithmetic. Not constant-time: table lookups depend
// on the data, which is fine for the package and diagnostic ciphers of this tool.
#include <array>
#include <bit>
#include <cstring>

#include "common/aes_internal.h"

namespace kaes::portable {
namespace {

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1 (FIPS-197 4.2).
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t p = 0;
    while (b) {
        if (b & 1) p ^= a;
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
        b >>= 1;
    }
    return p;
}

constexpr uint8_t rotl8(uint8_t x, int n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

constexpr uint32_t pack(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3) {
    return uint32_t{r0} | uint32_t{r1} << 8 | uint32_t{r2} << 16 | uint32_t{r3} << 24;
}

struct Tables {
    std::array<uint8_t, 256> sbox{}, inv{};
    std::array<std::array<uint32_t, 256>, 4> te{}, td{};
};

constexpr Tables makeTables() {
    Tables t;
    for (int x = 0; x < 256; ++x) {
        // Multiplicative inverse as x^254 (0 maps to 0), then the affine map (FIPS-197 5.1.1).
        uint8_t b = 1, base = static_cast<uint8_t>(x);
        for (int e = 254; e; e >>= 1) {
            if (e & 1) b = gmul(b, base);
            base = gmul(base, base);
        }
        if (x == 0) b = 0;
        const uint8_t s = static_cast<uint8_t>(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
        t.sbox[x] = s;
        t.inv[s] = static_cast<uint8_t>(x);
    }
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = t.sbox[x], i = t.inv[x];
        // Contribution of row 0 of a column: MixColumns (02 01 01 03), InvMixColumns (0e 09 0d 0b).
        const uint32_t e0 = pack(gmul(s, 2), s, s, gmul(s, 3));
        const uint32_t d0 = pack(gmul(i, 14), gmul(i, 9), gmul(i, 13), gmul(i, 11));
        for (int r = 0; r < 4; ++r) {
            t.te[r][x] = std::rotl(e0, 8 * r);
            t.td[r][x] = std::rotl(d0, 8 * r);
        }
    }
    return t;
}

constexpr Tables kT = makeTables();

inline uint32_t load32(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else {
        return pack(p[0], p[1], p[2], p[3]);
    }
}

inline void store32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 4);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 24);
    }
}

struct Words {
    uint32_t w[44];
    explicit Words(const uint8_t* roundKeys) {
        for (int i = 0; i < 44; ++i) w[i] = load32(roundKeys + 4 * i);
    }
};

inline uint8_t b0(uint32_t v) { return static_cast<uint8_t>(v); }
inline uint8_t b1(uint32_t v) { return static_cast<uint8_t>(v >> 8); }
inline uint8_t b2(uint32_t v) { return static_cast<uint8_t>(v >> 16); }
inline uint8_t b3(uint32_t v) { return static_cast<uint8_t>(v >> 24); }

inline uint32_t subWord(uint32_t v) {
    return pack(kT.sbox[b0(v)], kT.sbox[b1(v)], kT.sbox[b2(v)], kT.sbox[b3(v)]);
}

// ShiftRows takes row r of output column j from input column j + r.
inline void encryptWords(const uint32_t* rk, uint32_t c[4]) {
    const auto& T = kT.te;
    uint32_t s0 = c[0] ^ rk[0], s1 = c[1] ^ rk[1], s2 = c[2] ^ rk[2], s3 = c[3] ^ rk[3];
    for (int r = 1; r < 10; ++r) {
        const uint32_t* k = rk + 4 * r;
        const uint32_t t0 = T[0][b0(s0)] ^ T[1][b1(s1)] ^ T[2][b2(s2)] ^ T[3][b3(s3)] ^ k[0];
        const uint32_t t1 = T[0][b0(s1)] ^ T[1][b1(s2)] ^ T[2][b2(s3)] ^ T[3][b3(s0)] ^ k[1];
        const uint32_t t2 = T[0][b0(s2)] ^ T[1][b1(s3)] ^ T[2][b2(s0)] ^ T[3][b3(s1)] ^ k[2];
        const uint32_t t3 = T[0][b0(s3)] ^ T[1][b1(s0)] ^ T[2][b2(s1)] ^ T[3][b3(s2)] ^ k[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    const auto& S = kT.sbox;
    c[0] = pack(S[b0(s0)], S[b1(s1)], S[b2(s2)], S[b3(s3)]) ^ rk[40];
    c[1] = pack(S[b0(s1)], S[b1(s2)], S[b2(s3)], S[b3(s0)]) ^ rk[41];
    c[2] = pack(S[b0(s2)], S[b1(s3)], S[b2(s0)], S[b3(s1)]) ^ rk[42];
    c[3] = pack(S[b0(s3)], S[b1(s0)], S[b2(s1)], S[b3(s2)]) ^ rk[43];
}

// InvShiftRows takes row r of output column j from input column j - r.
inline void decryptWords(const uint32_t* dk, uint32_t c[4]) {
    const auto& T = kT.td;
    uint32_t s0 = c[0] ^ dk[0], s1 = c[1] ^ dk[1], s2 = c[2] ^ dk[2], s3 = c[3] ^ dk[3];
    for (int r = 1; r < 10; ++r) {
        const uint32_t* k = dk + 4 * r;
        const uint32_t t0 = T[0][b0(s0)] ^ T[1][b1(s3)] ^ T[2][b2(s2)] ^ T[3][b3(s1)] ^ k[0];
        const uint32_t t1 = T[0][b0(s1)] ^ T[1][b1(s0)] ^ T[2][b2(s3)] ^ T[3][b3(s2)] ^ k[1];
        const uint32_t t2 = T[0][b0(s2)] ^ T[1][b1(s1)] ^ T[2][b2(s0)] ^ T[3][b3(s3)] ^ k[2];
        const uint32_t t3 = T[0][b0(s3)] ^ T[1][b1(s2)] ^ T[2][b2(s1)] ^ T[3][b3(s0)] ^ k[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    const auto& I = kT.inv;
    c[0] = pack(I[b0(s0)], I[b1(s3)], I[b2(s2)], I[b3(s1)]) ^ dk[40];
    c[1] = pack(I[b0(s1)], I[b1(s0)], I[b2(s3)], I[b3(s2)]) ^ dk[41];
    c[2] = pack(I[b0(s2)], I[b1(s1)], I[b2(s0)], I[b3(s3)]) ^ dk[42];
    c[3] = pack(I[b0(s3)], I[b1(s2)], I[b2(s1)], I[b3(s0)]) ^ dk[43];
}

inline void load4(const uint8_t* p, uint32_t c[4]) {
    for (int i = 0; i < 4; ++i) c[i] = load32(p + 4 * i);
}

inline void store4(uint8_t* p, const uint32_t c[4]) {
    for (int i = 0; i < 4; ++i) store32(p + 4 * i, c[i]);
}

}  // namespace

// FIPS-197 5.2. In little-endian words RotWord is a right rotation by one byte and
// Rcon lands in the low byte.
void expandEncryptKey(const uint8_t key[kKeySize], uint8_t roundKeys[11 * 16]) {
    uint32_t w[44];
    load4(key, w);
    uint8_t rcon = 1;
    for (int i = 4; i < 44; ++i) {
        uint32_t t = w[i - 1];
        if (i % 4 == 0) {
            t = subWord(std::rotr(t, 8)) ^ rcon;
            rcon = gmul(rcon, 2);
        }
        w[i] = w[i - 4] ^ t;
    }
    for (int i = 0; i < 44; ++i) store32(roundKeys + 4 * i, w[i]);
}

// Equivalent inverse cipher: reversed round keys, InvMixColumns on rounds 1..9.
// InvMixColumns of a word is Td applied to SubBytes of it, since Td holds InvSubBytes.
void expandDecryptKey(const uint8_t key[kKeySize], uint8_t roundKeys[11 * 16]) {
    uint8_t ek[11 * 16];
    expandEncryptKey(key, ek);
    const auto& T = kT.td;
    const auto& S = kT.sbox;
    for (int r = 0; r <= 10; ++r) {
        for (int j = 0; j < 4; ++j) {
            uint32_t v = load32(ek + 16 * (10 - r) + 4 * j);
            if (r != 0 && r != 10) v = T[0][S[b0(v)]] ^ T[1][S[b1(v)]] ^ T[2][S[b2(v)]] ^ T[3][S[b3(v)]];
            store32(roundKeys + 16 * r + 4 * j, v);
        }
    }
}

void encryptBlock(const uint8_t* roundKeys, const uint8_t* in, uint8_t* out) {
    const Words k(roundKeys);
    uint32_t c[4];
    load4(in, c);
    encryptWords(k.w, c);
    store4(out, c);
}

void decryptBlock(const uint8_t* roundKeys, const uint8_t* in, uint8_t* out) {
    const Words k(roundKeys);
    uint32_t c[4];
    load4(in, c);
    decryptWords(k.w, c);
    store4(out, c);
}

void cbcEncrypt(const uint8_t* roundKeys, const uint8_t* iv, uint8_t* buf, std::size_t blocks) {
    const Words k(roundKeys);
    uint32_t c[4];
    load4(iv, c);
    for (std::size_t b = 0; b < blocks; ++b, buf += kBlockSize) {
        for (int i = 0; i < 4; ++i) c[i] ^= load32(buf + 4 * i);
        encryptWords(k.w, c);
        store4(buf, c);
    }
}

// The ciphertext block is kept in registers before the plaintext overwrites it.
void cbcDecrypt(const uint8_t* roundKeys, const uint8_t* iv, uint8_t* buf, std::size_t blocks) {
    const Words k(roundKeys);
    uint32_t prev[4], cur[4], p[4];
    load4(iv, prev);
    for (std::size_t b = 0; b < blocks; ++b, buf += kBlockSize) {
        load4(buf, cur);
        for (int i = 0; i < 4; ++i) p[i] = cur[i];
        decryptWords(k.w, p);
        for (int i = 0; i < 4; ++i) {
            p[i] ^= prev[i];
            prev[i] = cur[i];
        }
        store4(buf, p);
    }
}

}  // namespace kaes::portable
