// Unlock challenge cipher: AES-128-CBC with a key of the settings' unlock key table.
#include "ssdcore/SFUtil.h"

#include <string.h>

#include "common/aes128.h"
#include "common/settings.h"
#include "ssdcore/SSDStatus.h"

// Encrypts an unlock challenge in place with key material fetched from the settings for each call,
// and swaps the bytes of 16-bit values.
SFUtil::~SFUtil() = default;

int SFUtil::encryptChallenge(uint8_t* buf, size_t len, int keyIndex) {
    if (!buf || len % kaes::kBlockSize != 0 || keyIndex < 0 || keyIndex >= SF_UNLOCK_KEY_COUNT)
        return STATUS_INVALID_PARAMETER;
    uint8_t keys[SF_UNLOCK_KEY_COUNT * kaes::kKeySize];
    uint8_t iv[kaes::kBlockSize];
    int status = STATUS_INVALID_PARAMETER;
    if (ksettings::bytes(SF_UNLOCK_KEYS_SETTING, keys, sizeof keys) &&
        ksettings::bytes(SF_UNLOCK_IV_SETTING, iv, sizeof iv)) {
        kaes::Schedule schedule;
        // Keys lie back to back, so keyIndex 1 selects bytes 16 to 31 of the table.
        kaes::expandEncryptKey(keys + static_cast<size_t>(keyIndex) * kaes::kKeySize, &schedule);
        kaes::cbcEncrypt(schedule, iv, buf, len);
        // The schedule can be turned back into the key; explicit_bzero is a clear the optimizer
        // may not drop.
        explicit_bzero(&schedule, sizeof schedule);
        status = STATUS_SUCCESS;
    }
    // Key material does not outlive the call.
    explicit_bzero(keys, sizeof keys);
    explicit_bzero(iv, sizeof iv);
    return status;
}

void SFUtil::swap16(uint8_t* p) {
    const uint8_t first = p[0];
    p[0] = p[1];
    p[1] = first;
}
