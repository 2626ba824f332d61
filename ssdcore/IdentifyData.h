// The 512-byte IDENTIFY DEVICE block (ACS-2 7.12.7): 256 little-endian words. ATA strings
// hold two characters per word, the first in the high byte. Word 0 = 0xFFFF marks a block
// that SSDCoreSCSI::GetIdentifyInfo built from SCSI INQUIRY data.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t IDENTIFY_DATA_SIZE = 512;

struct IdentifyData {
    uint8_t bytes[IDENTIFY_DATA_SIZE];

    uint16_t word(size_t index) const {
        return static_cast<uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
    }
};
static_assert(sizeof(IdentifyData) == IDENTIFY_DATA_SIZE, "IdentifyData is 512 bytes");

// Word 0 of a block synthesized from INQUIRY and VPD page 0x80.
constexpr uint16_t IDENTIFY_WORD0_FROM_INQUIRY = 0xFFFF;
