// Fuzz entry for the package reader and the package cipher, shared by the libFuzzer
// target (package_fuzz.cpp) and the unit test that runs it over the corpus in every
// build. Header-only so that both link it without another library.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/settings.h"
#include "libnet/LibPkg.h"
#include "libnet/LibPkgStream.h"
#include "fuzz/format_log.h"

namespace kfuzz {

// Entry name the reader is asked for; the corpus names its images so.
constexpr const char* kPackageEntryName = "fuzz";

// Mode byte (first input byte).
constexpr uint8_t kModeClearTable = 0x01;  // entry table given in the clear: encrypt it first
constexpr uint8_t kModeCipher = 0x02;      // cipher round trip instead of a package read

inline uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline bool packageKey(uint8_t key[16], uint8_t iv[16]) {
    const std::string text = ksettings::text("libpkg.iv");
    if (!ksettings::bytes("libpkg.key", key, 16) || text.size() != 16) return false;
    std::memcpy(iv, text.data(), 16);
    return true;
}

// Input after the mode byte: four bytes of interval, then the buffer. Decrypting
// what was encrypted must give the buffer back for every interval and length.
inline int cipherRoundTrip(const uint8_t* in, std::size_t size) {
    if (size < 4) return 0;
    const uint32_t interval = le32(in);
    std::vector<uint8_t> buf(in + 4, in + size);
    const std::vector<uint8_t> plain = buf;
    uint8_t key[16], iv[16];
    if (!packageKey(key, iv)) return -1;
    if (LibPkg_encryptBuffer(key, iv, 128, interval, buf.data(), buf.size()) != 0) return -1;
    if (LibPkg_decryptBuffer(key, iv, 128, interval, buf.data(), buf.size()) != 0) return -1;
    return buf == plain ? 0 : -1;
}

// One input: a mode byte, then a package file (see the modes above). Returns the
// reader's result, or -1 when the reader broke one of its promises.
inline int packageReadOne(const uint8_t* input, std::size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = input[0];
    if (mode & kModeCipher) return cipherRoundTrip(input + 1, size - 1);

    std::vector<uint8_t> file(input + 1, input + size);
    if ((mode & kModeClearTable) && file.size() >= 4) {
        uint8_t key[16], iv[16];
        if (!packageKey(key, iv)) return -1;
        const uint64_t h = le32(file.data());
        const uint64_t tableEnd = 4 + (h < file.size() - 4 ? h : file.size() - 4);
        for (uint64_t p = 4; p + kLibPkgEntrySize <= tableEnd; p += kLibPkgEntrySize)
            LibPkg_encryptBuffer(key, iv, 128, kLibPkgInterval, &file[p], kLibPkgEntrySize);
    }

    // fmemopen refuses a size of 0 on older C libraries.
    std::FILE* f = file.empty() ? std::fopen("/dev/null", "rb") : fmemopen(file.data(), file.size(), "rb");
    if (!f) return -1;
    uint8_t* out = nullptr;
    int outSize = -1;
    const int rc = LibPkg_readFirmwareStream(f, "fuzz.pkg", kPackageEntryName, &out, &outSize, nullptr,
                                             &formattingLog);
    std::fclose(f);

    bool kept = rc == 0 || rc == 2 || rc == 3 || rc == 4;
    if (rc == 0) {
        // An image is never larger than the file that holds it.
        kept = kept && out && outSize >= int(kLibPkgMinImageSize) && std::size_t(outSize) <= file.size();
        if (kept) {
            volatile uint8_t touch = out[outSize - 1];  // the whole image is addressable
            (void)touch;
        }
    }
    std::free(out);
    return kept ? rc : -1;
}

}  // namespace kfuzz
