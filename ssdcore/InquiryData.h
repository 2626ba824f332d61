// The 96 bytes of SCSI standard INQUIRY data (SPC-4 6.4.2) the drive core asks for:
// vendor identification at 8-15, product identification at 16-31, product revision at
// 32-35; bytes 45-47 (vendor specific) carry the SAS bridge's revision characters.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t INQUIRY_DATA_SIZE = 96;

struct InquiryData {
    uint8_t bytes[INQUIRY_DATA_SIZE];
};
static_assert(sizeof(InquiryData) == INQUIRY_DATA_SIZE, "InquiryData is 96 bytes");
