// Firmware-image utilities: the 16-bit ones' complement checksum and byte search.
#include <cstring>

#include "ssdcore/SSDUtil.h"

uint16_t SSDUtil::checksum16(const uint8_t* data, uint64_t length) {
    // Summed in 64 bits and folded at the end: 2^48 words would be needed to overflow.
    uint64_t sum = 0;
    uint64_t i = 0;
    for (; i + 1 < length; i += 2) sum += static_cast<uint64_t>(data[i] | data[i + 1] << 8);
    if (i < length) sum += data[i];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

uint64_t SSDUtil::findBytes(const uint8_t* data, uint32_t length, const uint8_t* pattern, uint64_t patternLength) {
    if (patternLength == 0) return 0;
    if (!data || !pattern || length == 0 || patternLength > length) return FINDBYTES_NONE;
    const void* at = memmem(data, length, pattern, static_cast<size_t>(patternLength));
    return at ? static_cast<uint64_t>(static_cast<const uint8_t*>(at) - data) : FINDBYTES_NONE;
}
