// The vendor-data record of the maker's drives (IDENTIFY words 129-159, the ACS-2
// vendor-specific area, taken as bytes in memory order), its components, the NAND
// controller families and the controller types that detection reports. Also the sizes
// of the SandForce diagnostic pages and the Torrand private data.
//
// All multi-byte fields are little-endian byte arrays, so the records can be read from
// any byte buffer without alignment or padding concerns.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t VENDOR_DATA_SIZE = 62;
constexpr size_t VENDOR_COMPONENT_SIZE = 9;
constexpr int VENDOR_COMPONENT_SLOTS = 6;
// Version of the records this tool knows and synthesizes; newer ones need a newer tool.
constexpr uint8_t VENDOR_DATA_VERSION = 4;

// Kind of component (VendorComponent::type).
enum VendorComponentType {
    COMPONENT_EMPTY = 0,
    COMPONENT_NAND_CONTROLLER = 1,
    COMPONENT_PCIE_BRIDGE = 3,  // PCIe-SATA bridge
    COMPONENT_SAS_BRIDGE = 4,
};

// Family of the NAND-controller component.
enum ControllerFamily {
    FAMILY_SF1 = 1,       // SandForce, first generation
    FAMILY_SF2 = 2,       // SandForce, second generation
    FAMILY_TORRAND1 = 3,  // variant 1 early firmware, 2 early firmware on the S2 model, 3 later
    FAMILY_TORRAND2 = 4,  // variant 0x11F77F, 0x10A43F or 0x0D277F (Sarvenal)
    FAMILY_QX2 = 5,
    FAMILY_QX3 = 6,       // data byte 0 is the product index
};

constexpr uint32_t TORRAND2_VARIANT_A = 0x11F77F;
constexpr uint32_t TORRAND2_VARIANT_B = 0x10A43F;
constexpr uint32_t TORRAND2_VARIANT_SARVENAL = 0x0D277F;

#pragma pack(push, 1)
struct VendorComponent {
    uint8_t type;       // VendorComponentType
    uint8_t family[2];  // 16-bit little-endian family or variant number
    uint8_t data[6];    // NAND controller: bytes 0-2 the 24-bit little-endian variant

    uint16_t familyValue() const { return static_cast<uint16_t>(family[0] | family[1] << 8); }
    uint32_t variant() const { return static_cast<uint32_t>(data[0] | data[1] << 8 | data[2] << 16); }
};

struct VendorData {
    uint8_t signature[4];  // 24 4F 89 4E (0x4E894F24 little-endian)
    uint8_t reserved;
    uint8_t version;
    uint8_t componentCount;
    VendorComponent components[VENDOR_COMPONENT_SLOTS];
    uint8_t crc;  // CRC-8 (poly 0x07) of bytes 0-60
};
#pragma pack(pop)
static_assert(sizeof(VendorComponent) == VENDOR_COMPONENT_SIZE, "VendorComponent is 9 bytes");
static_assert(sizeof(VendorData) == VENDOR_DATA_SIZE, "VendorData is 62 bytes");
static_assert(offsetof(VendorData, components) == 7 && offsetof(VendorData, crc) == 61,
              "VendorData layout");

// What getNANDControllerType reports.
enum NandControllerType {
    NC_TORRAND1_EARLY = 0,
    NC_TORRAND1_EARLY_S2 = 1,
    NC_TORRAND1 = 2,
    NC_TORRAND2_A = 3,
    NC_TORRAND2_B = 4,
    NC_SARVENAL_C = 5,
    NC_SARVENAL_R = 6,
    NC_SF1 = 7,
    NC_SF2 = 8,
    NC_QX2 = 9,
    NC_QX3 = 10,            // product code not in the table
    NC_QX3_PRODUCT_1 = 11,  // ... NC_QX3_PRODUCT_11 = 21: entry (value - 10) of the table
    NC_QX3_PRODUCT_2 = 12,
    NC_QX3_PRODUCT_3 = 13,
    NC_QX3_PRODUCT_4 = 14,
    NC_QX3_PRODUCT_5 = 15,
    NC_QX3_PRODUCT_6 = 16,
    NC_QX3_PRODUCT_7 = 17,
    NC_QX3_PRODUCT_8 = 18,
    NC_QX3_PRODUCT_9 = 19,
    NC_QX3_PRODUCT_10 = 20,
    NC_QX3_PRODUCT_11 = 21,
    NC_UNKNOWN = 99,
};

// SandForce diagnostic information page (SCT action 0xC000, data in SMART log 0xE1).
constexpr size_t SF_DIAG_INFO_SIZE = 512;
constexpr size_t SF_DIAG_UNLOCKED_OFFSET = 4;    // 16 bits, non-zero while unlocked
constexpr size_t SF_DIAG_CONFIG_ID_OFFSET = 16;  // zero-terminated text
constexpr size_t SF_DIAG_SIGNATURE_OFFSET = 240; // 8 bytes
constexpr size_t SF_DIAG_CHALLENGE_OFFSET = 256; // 256 bytes
constexpr size_t SF_DIAG_CHALLENGE_SIZE = 256;

// SandForce format data (SCT action 0xC003): bytes 12-15 the warranty period in seconds.
constexpr size_t SF_FORMAT_DATA_SIZE = 48;

// Torrand private data: the first 128 bytes of the Torrand vendor read. Byte 0 is the
// type letter, bytes 0-4 five configuration characters, byte 8 the ROM version.
constexpr size_t TORRAND_PRIVATE_DATA_SIZE = 128;

// Output sizes of the text services.
constexpr size_t CONFIG_ID_SIZE = 128;
