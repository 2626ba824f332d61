// AES-128-CBC decryption of a 64 MiB buffer in place, in this process: our routine on
// the AES-NI and the portable path, beside libcrypto's EVP aes-128-cbc over the same
// buffer (the same call openssl enc makes). Figures are MB/s with MB = 10^6 bytes,
// median and spread (min-max) of several runs, each on a fresh copy of the data.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "common/aes128.h"
#include "bench/bench_util.h"
#include "common/aes_internal.h"

namespace {

constexpr std::size_t kSize = 64u << 20;
constexpr int kRuns = 5;

using Clock = std::chrono::steady_clock;

double mbps(std::size_t bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e6; }

void note(const char* label, const char* text) { std::printf("  %-52s %s\n", label, text); }



// MB/s of kRuns in-place decryptions, each of a fresh copy of the ciphertext.
std::vector<double> ours(bool portable, const uint8_t* key, const uint8_t* iv, const std::vector<uint8_t>& cipher,
                         std::vector<uint8_t>* work, bool* hw) {
    kaes::forcePortable(portable);
    kaes::Schedule s;
    kaes::expandDecryptKey(key, &s);
    kaes::forcePortable(false);
    *hw = s.hw;
    std::vector<double> rates;
    for (int i = 0; i < kRuns; ++i) {
        std::memcpy(work->data(), cipher.data(), kSize);
        const auto t0 = Clock::now();
        kaes::cbcDecrypt(s, iv, work->data(), kSize);
        rates.push_back(mbps(kSize, std::chrono::duration<double>(Clock::now() - t0).count()));
    }
    return rates;
}

// The same with libcrypto: one context, the whole buffer in one update.
std::vector<double> evp(const uint8_t* key, const uint8_t* iv, const std::vector<uint8_t>& cipher,
                        std::vector<uint8_t>* work, bool* ok) {
    std::vector<double> rates;
    *ok = true;
    for (int i = 0; i < kRuns; ++i) {
        std::memcpy(work->data(), cipher.data(), kSize);
        const auto t0 = Clock::now();
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int outLen = 0;
        *ok = *ok && ctx && EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_DecryptUpdate(ctx, work->data(), &outLen, work->data(), int(kSize)) == 1 && outLen == int(kSize);
        EVP_CIPHER_CTX_free(ctx);
        rates.push_back(mbps(kSize, std::chrono::duration<double>(Clock::now() - t0).count()));
    }
    return rates;
}

void rates(const char* label, const std::vector<double>& r) {
    const bench::Spread s = bench::spread(r);
    std::printf("  %-52s %9.1f (%.1f-%.1f)\n", label, s.median, s.min, s.max);
}

}  // namespace

int main() {
    std::mt19937_64 rng(20240611);
    uint8_t key[16], iv[16];
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    for (auto& b : iv) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> cipher(kSize), plainHw(kSize), plainPortable(kSize);
    for (std::size_t i = 0; i < kSize; i += 8) {
        const uint64_t v = rng();
        std::memcpy(cipher.data() + i, &v, 8);
    }

    std::printf("AES-128-CBC decryption of %zu MiB in place, MB/s (10^6 bytes/s), median (min-max) of %d\n",
                kSize >> 20, kRuns);
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
    std::printf("  (unoptimised or sanitizer build: our figures are not representative)\n");
#endif
    bool hw = false, portableHw = true, evpOk = false;
    const std::vector<double> rHw = ours(false, key, iv, cipher, &plainHw, &hw);
    const std::vector<double> rPortable = ours(true, key, iv, cipher, &plainPortable, &portableHw);
    std::vector<uint8_t> plainEvp(kSize);
    const std::vector<double> rEvp = evp(key, iv, cipher, &plainEvp, &evpOk);
    if (hw) {
        rates("kaes::cbcDecrypt, AES-NI (8 blocks side by side)", rHw);
    } else {
        note("kaes::cbcDecrypt, AES-NI", "n/a (CPU has no AES-NI)");
    }
    rates("kaes::cbcDecrypt, portable (T-tables)", rPortable);
    rates("libcrypto EVP aes-128-cbc decrypt", rEvp);
    const bool same = plainHw == plainPortable && evpOk && plainEvp == plainHw;
    note("AES-NI, portable and libcrypto output identical", same ? "yes" : "NO");
    return same ? 0 : 1;
}
