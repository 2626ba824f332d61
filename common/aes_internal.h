// Internals of the AES-128 routine: the two implementations behind aes128.h and the
// switch that chooses between them. Only the routine itself, its tests and the
// benchmark include this header.
//
// Both paths build byte-identical schedules: the encryption schedule is the FIPS-197
// key expansion w[0..43] as bytes (w[i] big-endian at roundKeys + 4*i); the decryption
// schedule is the one of the equivalent inverse cipher (FIPS-197 5.3.5), i.e. the
// encryption round keys in reverse order with InvMixColumns applied to rounds 1..9.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/aes128.h"

namespace kaes {

// True when the CPU has AES-NI (CPUID.1:ECX.AES[bit 25] and SSE4.1[bit 19]).
bool hardwareAvailable();

// While on, new schedules are built for the portable path even on an AES-NI CPU.
// Schedules built earlier keep the path recorded in Schedule::hw.
void forcePortable(bool on);

namespace portable {
void expandEncryptKey(const uint8_t key[kKeySize], uint8_t roundKeys[11 * 16]);
void expandDecryptKey(const uint8_t key[kKeySize], uint8_t roundKeys[11 * 16]);
void encryptBlock(const uint8_t* roundKeys, const uint8_t* in, uint8_t* out);
void decryptBlock(const uint8_t* roundKeys, const uint8_t* in, uint8_t* out);
void cbcEncrypt(const uint8_t* roundKeys, const uint8_t* iv, uint8_t* buf, std::size_t blocks);
void cbcDecrypt(const uint8_t* roundKeys, const uint8_t* iv, uint8_t* buf, std::size_t blocks);
}  // namespace portable

// Only defined on x86; callers check hardwareAvailable() first.
namespace ni {
void expandEncryptKey(const uint8_t key[kKeySize], uint8_t roundKeys[11 * 16]);
void expandDecryptKey(const uint8_t key[kKeySize], uint8_t roundKeys[11 * 16]);
void encryptBlock(const uint8_t* roundKeys, const uint8_t* in, uint8_t* out);
void decryptBlock(const uint8_t* roundKeys, const uint8_t* in, uint8_t* out);
void cbcEncrypt(const uint8_t* roundKeys, const uint8_t* iv, uint8_t* buf, std::size_t blocks);
void cbcDecrypt(const uint8_t* roundKeys, const uint8_t* iv, uint8_t* buf, std::size_t blocks);
// segments whole segments of segBlocks blocks each, laid end to end.
void cbcEncryptSegments(const uint8_t* roundKeys, const uint8_t* iv, uint8_t* buf, std::size_t segBlocks,
                        std::size_t segments);
}  // namespace ni

}  // namespace kaes
