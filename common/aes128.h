// AES-128 (FIPS-197) block cipher and CBC over whole blocks.
//
// Used by the SandForce diagnostic unlock, the encrypted folder listing and the
// firmware package cipher. Key schedules are expanded once by the caller and reused
// for every block. All buffers are 16-byte blocks; lengths must be multiples of 16.
// Encryption and decryption work in place when in == out.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kaes {

constexpr std::size_t kBlockSize = 16;
constexpr std::size_t kKeySize = 16;

// Expanded round keys (11 x 16 bytes) for one direction.
struct Schedule {
    alignas(16) uint8_t roundKeys[11 * 16];
    bool hw;  // true when the AES-NI path was chosen for this schedule
};

void expandEncryptKey(const uint8_t key[kKeySize], Schedule* out);
void expandDecryptKey(const uint8_t key[kKeySize], Schedule* out);

void encryptBlock(const Schedule& s, const uint8_t in[kBlockSize], uint8_t out[kBlockSize]);
void decryptBlock(const Schedule& s, const uint8_t in[kBlockSize], uint8_t out[kBlockSize]);

// CBC over len bytes (a multiple of 16) in place, starting from iv.
void cbcEncrypt(const Schedule& s, const uint8_t iv[kBlockSize], uint8_t* buf, std::size_t len);
void cbcDecrypt(const Schedule& s, const uint8_t iv[kBlockSize], uint8_t* buf, std::size_t len);

// CBC in place over len bytes (a multiple of 16) cut into segments of segmentBytes
// (a multiple of 16, not 0), each chained from iv on its own; the last segment may
// be shorter. The segments do not depend on one another, so encryption runs several
// side by side (CBC encryption of one chain is sequential).
void cbcEncryptSegments(const Schedule& s, const uint8_t iv[kBlockSize], uint8_t* buf, std::size_t len,
                        std::size_t segmentBytes);

}  // namespace kaes
