// The BIOS information of the PCIe-SATA bridge: the first 184 bytes of its 512-byte
// answer (SSDCoreSCSI::getKRVBiosInfo). Only the version and the identifier are read;
// the other bytes are kept as the bridge sent them.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t BIOS_INFO_SIZE = 184;
// version[0] or identifier[0] holding this byte: the field is not programmed.
constexpr uint8_t BIOS_INFO_UNSET = 0xFF;
constexpr size_t BIOS_IDENTIFIER_LEN = 4;

#pragma pack(push, 1)
struct BiosInfo {
    uint8_t head[4];
    uint8_t version[3];  // three characters, shown as "%c.%c.%c"
    uint8_t reserved7;
    uint8_t identifier[BIOS_IDENTIFIER_LEN];  // the BIOS variant the board takes ("1a2b")
    uint8_t rest[BIOS_INFO_SIZE - 12];

    bool hasVersion() const { return version[0] != BIOS_INFO_UNSET; }
    bool hasIdentifier() const { return identifier[0] != BIOS_INFO_UNSET; }
};
#pragma pack(pop)
static_assert(sizeof(BiosInfo) == BIOS_INFO_SIZE, "BiosInfo is 184 bytes");
static_assert(offsetof(BiosInfo, version) == 4 && offsetof(BiosInfo, identifier) == 8, "BiosInfo layout");
