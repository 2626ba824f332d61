// The DATA SET MANAGEMENT (TRIM) range list (ACS-2 7.10.3.2): 8-byte little-endian
// entries, LBA in bits 47:0 and a sector count of 1 to 65535 in bits 63:48, 64 to a
// 512-byte block, unused entries zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kplatform {

constexpr uint64_t TRIM_ENTRY_MAX_SECTORS = 65535;
constexpr size_t TRIM_ENTRIES_PER_BLOCK = 64;
constexpr uint64_t TRIM_MAX_LBA = 1ull << 48;  // LBAs are 48 bits

// Number of entries and of 512-byte blocks a range of count sectors needs.
inline uint64_t trimEntries(uint64_t count) {
    return count / TRIM_ENTRY_MAX_SECTORS + (count % TRIM_ENTRY_MAX_SECTORS ? 1 : 0);
}
inline uint64_t trimBlocks(uint64_t count) {
    const uint64_t e = trimEntries(count);
    return e * 8 / 512 + (e * 8 % 512 ? 1 : 0);
}

// Writes the entries for [lba, lba + count) into out (outBytes, zeroed first) and
// returns how many were written; 0 when they do not fit.
size_t buildTrimRanges(uint64_t lba, uint64_t count, uint8_t* out, size_t outBytes);

}  // namespace kplatform
