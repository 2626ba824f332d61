// AES-128 entry points: choose AES-NI or the portable tables once per schedule.
#include "common/aes128.h"

#include <atomic>

#include "common/aes_internal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
// Routes AES-128 key expansion, block and CBC calls to the AES-NI or the portable code. The choice
// is made when a key is expanded and stored in the schedule, and later calls follow that stored
// choice. A schedule therefore stays with one implementation even if forcePortable is called in
// between.
#define KAES_HAVE_NI 1
#else
#define KAES_HAVE_NI 0
#endif

namespace kaes {
namespace {

// Relaxed ordering is enough, because the flag guards no other data.
std::atomic<bool> g_forcePortable{false};

bool detectHardware() {
#if KAES_HAVE_NI
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    constexpr unsigned kSse41 = 1u << 19, kAes = 1u << 25;
    // Both bits must be set: with AES but no SSE4.1 the masked value differs from the full mask,
    // and the result is false.
    return (ecx & (kSse41 | kAes)) == (kSse41 | kAes);
#else
    return false;
#endif
}

bool useHardware() { return hardwareAvailable() && !g_forcePortable.load(std::memory_order_relaxed); }

}  // namespace

bool hardwareAvailable() {
    // A function-local static is initialised once, even with several threads, so CPUID is not
    // queried for each key.
    static const bool available = detectHardware();
    return available;
}

void forcePortable(bool on) { g_forcePortable.store(on, std::memory_order_relaxed); }

void expandEncryptKey(const uint8_t key[kKeySize], Schedule* out) {
    out->hw = useHardware();
#if KAES_HAVE_NI
    if (out->hw) return ni::expandEncryptKey(key, out->roundKeys);
#endif
    portable::expandEncryptKey(key, out->roundKeys);
}

void expandDecryptKey(const uint8_t key[kKeySize], Schedule* out) {
    out->hw = useHardware();
#if KAES_HAVE_NI
    if (out->hw) return ni::expandDecryptKey(key, out->roundKeys);
#endif
    portable::expandDecryptKey(key, out->roundKeys);
}

void encryptBlock(const Schedule& s, const uint8_t in[kBlockSize], uint8_t out[kBlockSize]) {
#if KAES_HAVE_NI
    if (s.hw) return ni::encryptBlock(s.roundKeys, in, out);
#endif
    portable::encryptBlock(s.roundKeys, in, out);
}

void decryptBlock(const Schedule& s, const uint8_t in[kBlockSize], uint8_t out[kBlockSize]) {
#if KAES_HAVE_NI
    if (s.hw) return ni::decryptBlock(s.roundKeys, in, out);
#endif
    portable::decryptBlock(s.roundKeys, in, out);
}

// A trailing partial block (len not a multiple of 16) is left as it is.
void cbcEncrypt(const Schedule& s, const uint8_t iv[kBlockSize], uint8_t* buf, std::size_t len) {
    const std::size_t blocks = len / kBlockSize;
    if (blocks == 0) return;
#if KAES_HAVE_NI
    if (s.hw) return ni::cbcEncrypt(s.roundKeys, iv, buf, blocks);
#endif
    portable::cbcEncrypt(s.roundKeys, iv, buf, blocks);
}

// Needs a schedule from expandDecryptKey. Works in place and leaves a trailing partial block
// unchanged.
void cbcDecrypt(const Schedule& s, const uint8_t iv[kBlockSize], uint8_t* buf, std::size_t len) {
    const std::size_t blocks = len / kBlockSize;
    if (blocks == 0) return;
#if KAES_HAVE_NI
    if (s.hw) return ni::cbcDecrypt(s.roundKeys, iv, buf, blocks);
#endif
    portable::cbcDecrypt(s.roundKeys, iv, buf, blocks);
}

// Each segment starts again from the same iv instead of chaining on from the one before.
void cbcEncryptSegments(const Schedule& s, const uint8_t iv[kBlockSize], uint8_t* buf, std::size_t len,
                        std::size_t segmentBytes) {
    const std::size_t segBlocks = segmentBytes / kBlockSize;
    // Also protects the division below from a segment size of zero.
    if (segBlocks == 0) return;
    const std::size_t whole = len / segmentBytes;
    bool done = false;
#if KAES_HAVE_NI
    if (s.hw && whole) {
        ni::cbcEncryptSegments(s.roundKeys, iv, buf, segBlocks, whole);
        done = true;
    }
#endif
    for (std::size_t i = 0; !done && i < whole; ++i) cbcEncrypt(s, iv, buf + i * segmentBytes, segmentBytes);
    // With len 1000 and segments of 512, one whole segment leaves 488 bytes: 30 blocks are
    // encrypted from the iv and the last 8 bytes stay as they are.
    cbcEncrypt(s, iv, buf + whole * segmentBytes, len - whole * segmentBytes);
}

}  // namespace kaes
