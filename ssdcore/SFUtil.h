// SandForce helpers: the cipher of the diagnostic unlock challenge and the byte order of
// second-generation image revisions.
#pragma once

#include <cstddef>
#include <cstdint>

// Setting names (common/settings.h) of the unlock key table (16-byte AES-128 keys, one
// after another) and its CBC IV. The simulated SandForce drives check against the same
// settings.
inline constexpr const char* SF_UNLOCK_KEYS_SETTING = "sfdiag.unlock.keys";
inline constexpr const char* SF_UNLOCK_IV_SETTING = "sfdiag.unlock.iv";
constexpr int SF_UNLOCK_KEY_COUNT = 4;
// The key that answers the unlock challenge.
constexpr int SF_UNLOCK_KEY_INDEX = 1;

class SFUtil {
public:
    virtual ~SFUtil();

    // Encrypts len bytes (a multiple of 16) in place with AES-128-CBC (FIPS-197,
    // SP 800-38A) under key keyIndex of the unlock key table. 0 on success; 9 (buffer
    // untouched) for a null buffer, a bad length or index, or an unreadable key setting.
    static int encryptChallenge(uint8_t* buf, size_t len, int keyIndex);

    // Swaps the two bytes at p (one 16-bit value, any alignment) in place.
    static void swap16(uint8_t* p);
};
