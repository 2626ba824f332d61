// AES-128 with the AES-NI instructions (Intel AES-NI white paper, 2010).
//
// Every function carries its own target attribute so that the rest of the build needs
// no -maes; aes128.cpp calls in here only after CPUID reported AES-NI. CBC decryption
// runs 8 blocks (then 4, then 1) through the rounds side by side, because the blocks
// do not depend on one another; CBC encryption is a chain and stays sequential.
#if defined(__x86_64__) || defined(__i386__)

#include <wmmintrin.h>
#include <smmintrin.h>

#include "common/aes_internal.h"

#define KAES_NI __attribute__((target("aes,sse4.1")))

namespace kaes::ni {
namespace {

KAES_NI inline __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
KAES_NI inline void store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

struct Keys {
    __m128i k[11];
};

KAES_NI inline Keys loadKeys(const uint8_t* roundKeys) {
    Keys ks;
    for (int r = 0; r < 11; ++r) ks.k[r] = load(roundKeys + 16 * r);
    return ks;
}

// One round of the key expansion: w[i..i+3] from w[i-4..i-1] and
// SubWord(RotWord(w[i-1])) ^ Rcon, which aeskeygenassist leaves in dword 3.
KAES_NI inline __m128i expandStep(__m128i key, __m128i assist) {
    assist = _mm_shuffle_epi32(assist, 0xff);
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, assist);
}

KAES_NI inline void expand(const uint8_t* key, __m128i k[11]) {
    k[0] = load(key);
    k[1] = expandStep(k[0], _mm_aeskeygenassist_si128(k[0], 0x01));
    k[2] = expandStep(k[1], _mm_aeskeygenassist_si128(k[1], 0x02));
    k[3] = expandStep(k[2], _mm_aeskeygenassist_si128(k[2], 0x04));
    k[4] = expandStep(k[3], _mm_aeskeygenassist_si128(k[3], 0x08));
    k[5] = expandStep(k[4], _mm_aeskeygenassist_si128(k[4], 0x10));
    k[6] = expandStep(k[5], _mm_aeskeygenassist_si128(k[5], 0x20));
    k[7] = expandStep(k[6], _mm_aeskeygenassist_si128(k[6], 0x40));
    k[8] = expandStep(k[7], _mm_aeskeygenassist_si128(k[7], 0x80));
    k[9] = expandStep(k[8], _mm_aeskeygenassist_si128(k[8], 0x1b));
    k[10] = expandStep(k[9], _mm_aeskeygenassist_si128(k[9], 0x36));
}

KAES_NI inline __m128i encrypt1(const Keys& ks, __m128i x) {
    x = _mm_xor_si128(x, ks.k[0]);
    for (int r = 1; r < 10; ++r) x = _mm_aesenc_si128(x, ks.k[r]);
    return _mm_aesenclast_si128(x, ks.k[10]);
}

KAES_NI inline __m128i decrypt1(const Keys& ks, __m128i x) {
    x = _mm_xor_si128(x, ks.k[0]);
    for (int r = 1; r < 10; ++r) x = _mm_aesdec_si128(x, ks.k[r]);
    return _mm_aesdeclast_si128(x, ks.k[10]);
}

// N independent CBC blocks: all ciphertext is loaded before anything is stored, so
// the chaining values survive in-place decryption. Returns the last ciphertext block.
template <int N>
KAES_NI inline __m128i cbcDecryptN(const Keys& ks, __m128i prev, uint8_t* buf) {
    __m128i c[N], x[N];
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) {
        c[i] = load(buf + 16 * i);
        x[i] = _mm_xor_si128(c[i], ks.k[0]);
    }
#pragma GCC unroll 9
    for (int r = 1; r < 10; ++r) {
        const __m128i k = ks.k[r];
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i) x[i] = _mm_aesdec_si128(x[i], k);
    }
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) {
        x[i] = _mm_aesdeclast_si128(x[i], ks.k[10]);
        store(buf + 16 * i, _mm_xor_si128(x[i], prev));
        prev = c[i];
    }
    return prev;
}

}  // namespace

KAES_NI void expandEncryptKey(const uint8_t key[kKeySize], uint8_t roundKeys[11 * 16]) {
    __m128i k[11];
    expand(key, k);
    for (int r = 0; r < 11; ++r) store(roundKeys + 16 * r, k[r]);
}

KAES_NI void expandDecryptKey(const uint8_t key[kKeySize], uint8_t roundKeys[11 * 16]) {
    __m128i k[11];
    expand(key, k);
    store(roundKeys, k[10]);
    for (int r = 1; r < 10; ++r) store(roundKeys + 16 * r, _mm_aesimc_si128(k[10 - r]));
    store(roundKeys + 160, k[0]);
}

KAES_NI void encryptBlock(const uint8_t* roundKeys, const uint8_t* in, uint8_t* out) {
    store(out, encrypt1(loadKeys(roundKeys), load(in)));
}

KAES_NI void decryptBlock(const uint8_t* roundKeys, const uint8_t* in, uint8_t* out) {
    store(out, decrypt1(loadKeys(roundKeys), load(in)));
}

KAES_NI void cbcEncrypt(const uint8_t* roundKeys, const uint8_t* iv, uint8_t* buf, std::size_t blocks) {
    const Keys ks = loadKeys(roundKeys);
    __m128i c = load(iv);
    for (; blocks; --blocks, buf += kBlockSize) {
        c = encrypt1(ks, _mm_xor_si128(load(buf), c));
        store(buf, c);
    }
}

KAES_NI void cbcDecrypt(const uint8_t* roundKeys, const uint8_t* iv, uint8_t* buf, std::size_t blocks) {
    const Keys ks = loadKeys(roundKeys);
    __m128i prev = load(iv);
    for (; blocks >= 8; blocks -= 8, buf += 8 * kBlockSize) prev = cbcDecryptN<8>(ks, prev, buf);
    if (blocks >= 4) {
        prev = cbcDecryptN<4>(ks, prev, buf);
        blocks -= 4;
        buf += 4 * kBlockSize;
    }
    for (; blocks; --blocks, buf += kBlockSize) prev = cbcDecryptN<1>(ks, prev, buf);
}

// N chains of segBlocks blocks, segment i at buf + i * segBlocks * 16: block j of
// every chain goes through the rounds together, hiding the latency of aesenc that
// one chain alone waits on.
template <int N>
KAES_NI inline void cbcEncryptLanes(const Keys& ks, __m128i iv, uint8_t* buf, std::size_t segBlocks) {
    const std::size_t stride = segBlocks * kBlockSize;
    __m128i c[N];
#pragma GCC unroll 8
    for (int i = 0; i < N; ++i) c[i] = iv;
    for (std::size_t j = 0; j < segBlocks; ++j) {
        uint8_t* at = buf + j * kBlockSize;
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i) c[i] = _mm_xor_si128(_mm_xor_si128(load(at + i * stride), c[i]), ks.k[0]);
#pragma GCC unroll 9
        for (int r = 1; r < 10; ++r) {
            const __m128i k = ks.k[r];
#pragma GCC unroll 8
            for (int i = 0; i < N; ++i) c[i] = _mm_aesenc_si128(c[i], k);
        }
#pragma GCC unroll 8
        for (int i = 0; i < N; ++i) {
            c[i] = _mm_aesenclast_si128(c[i], ks.k[10]);
            store(at + i * stride, c[i]);
        }
    }
}

KAES_NI void cbcEncryptSegments(const uint8_t* roundKeys, const uint8_t* iv, uint8_t* buf, std::size_t segBlocks,
                                std::size_t segments) {
    const Keys ks = loadKeys(roundKeys);
    const __m128i v = load(iv);
    const std::size_t stride = segBlocks * kBlockSize;
    for (; segments >= 8; segments -= 8, buf += 8 * stride) cbcEncryptLanes<8>(ks, v, buf, segBlocks);
    if (segments >= 4) {
        cbcEncryptLanes<4>(ks, v, buf, segBlocks);
        segments -= 4;
        buf += 4 * stride;
    }
    for (; segments; --segments, buf += stride) cbcEncryptLanes<1>(ks, v, buf, segBlocks);
}

}  // namespace kaes::ni

#endif
