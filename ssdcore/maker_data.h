// Maker data of KRV drives: identifiers, model names and codes that tell the maker's
// controller families and bridges apart. Header-only and constexpr, so that the drive
// core (detection, vendor-data synthesis, BIOS identifiers) and the drive simulator
// (which builds drives that carry these traits) read the same table.
//
// Model names are 40-character IDENTIFY model fields (words 27-46), blank-padded and
// compared over all 40 characters. Keys and passwords are not here: they live in the
// settings place (common/settings.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kmaker {

// IEEE OUI of the maker in NAA-5 world wide names: IDENTIFY word 108 bits 11:0 hold
// OUI bits 23:12, word 109 bits 15:4 hold OUI bits 11:0. A drive is the maker's when
// the NAA (word 108 bits 15:12) is 5 and this OUI matches.
inline constexpr uint32_t kOui = 0x5C2E81;

// The 8 bytes at offset 240 of the SandForce diagnostic information page (SCT action
// 0xC000) of the maker's SandForce drives. Another value means another maker's drive.
inline constexpr uint8_t kSandForceSignature[8] = {'K', 'R', 'V', '-', 'S', 'F', 'D', 'G'};

// First-generation Torrand drive sold as the S2 model. An early firmware (revision
// starting with 'E') on this model is NC_TORRAND1_EARLY_S2, on any other model
// NC_TORRAND1_EARLY.
inline constexpr char kTorrandS2Model[] = "KRV SSD Ostrel S2                       ";

// Second-generation Torrand models A and B: a drive whose Torrand private data starts
// with 'E' or 'V' is NC_TORRAND2_A or NC_TORRAND2_B when its model is one of these.
inline constexpr char kTorrand2ModelA[] = "KRV SSD Ostrel II A                     ";
inline constexpr char kTorrand2ModelB[] = "KRV SSD Ostrel II B                     ";

static_assert(sizeof(kTorrandS2Model) == 41 && sizeof(kTorrand2ModelA) == 41 &&
              sizeof(kTorrand2ModelB) == 41, "model names are 40 characters");

// Verin SAS drives (a SAS bridge of the Zelto type, family 1, in front of the NAND
// controller). A model containing kVerinName or beginning with kVerinModel1Prefix is
// the first Verin model (bridge data 1); a model containing kVerinModel2Code is the
// second (bridge data 2).
inline constexpr char kVerinName[] = "VERIN";
inline constexpr char kVerinModel1Prefix[] = "VR1";     // three characters
inline constexpr char kVerinModel2Code[] = "VRN2SA";    // six characters
static_assert(sizeof(kVerinModel1Prefix) == 4 && sizeof(kVerinModel2Code) == 7, "Verin code sizes");

// The nine model tests that mark a PCIe drive (a PCIe-SATA bridge of family 1 in front
// of the NAND controller): six substring tests, then one four-, one three- and one
// seven-character prefix test, tried in this order.
enum class ModelTest : uint8_t { Contains, StartsWith };

struct ModelRule {
    ModelTest test;
    const char* text;
};

inline constexpr ModelRule kPcieBridgeModels[] = {
    {ModelTest::Contains, "PCIe"},     {ModelTest::Contains, "PCIE"},
    {ModelTest::Contains, "Quessa"},   {ModelTest::Contains, "QUESSA"},
    {ModelTest::Contains, "PX-A"},     {ModelTest::Contains, "PX-B"},
    {ModelTest::StartsWith, "KPX-"},   {ModelTest::StartsWith, "QPX"},
    {ModelTest::StartsWith, "KRV PCI"},
};
static_assert(sizeof(kPcieBridgeModels) / sizeof(kPcieBridgeModels[0]) == 9, "nine PCIe model tests");

// QX3 product codes: the token after the third '_' of a vendor string ending in "_QX3"
// is compared exactly with these codes, in this order; a match gives the
// NandControllerType value (11 to 21, NC_QX3_PRODUCT_1 to NC_QX3_PRODUCT_11), no match
// NC_QX3 (10). "QX3" itself, the generation name, is product 2. Product 11 (value 21)
// is the PCIe drive of the family.
struct ProductCode {
    const char* code;  // at most seven characters
    int type;          // NandControllerType
};

inline constexpr ProductCode kQx3ProductCodes[] = {
    {"QX3", 12},  {"K300", 11}, {"K310", 13}, {"K320", 14}, {"K330", 15},  {"E300", 16},
    {"E310", 17}, {"M300", 18}, {"M310", 19}, {"D300", 20}, {"D300B", 20}, {"PX3", 21},
};
static_assert(sizeof(kQx3ProductCodes) / sizeof(kQx3ProductCodes[0]) == 12, "twelve product codes");

// BIOS identifiers of PCIe boards that have none programmed (BiosInfo byte 8 = 0xFF):
// the board takes the identifier of its model. Identifiers are four lower-case
// hexadecimal characters, as images name theirs ("%04x" of the u16 at bytes 34-35).
struct BiosIdentifier {
    const char* model;       // 40 characters
    const char* identifier;  // 4 characters
};

inline constexpr BiosIdentifier kBiosIdentifiers[] = {
    {"KRV PCIe Quessa 240GB                   ", "1a2b"},
    {"KRV PCIe Quessa 480GB                   ", "1a2c"},
    {"KRV PCIe Quessa 960GB                   ", "1a2d"},
    {"KPX-A1 PCIe SSD 480GB                   ", "2b01"},
    {"KPX-A1 PCIe SSD 960GB                   ", "2b02"},
};
static_assert(sizeof(kBiosIdentifiers) / sizeof(kBiosIdentifiers[0]) == 5, "five identifier rows");

constexpr std::size_t textLength(const char* s) {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

constexpr bool biosIdentifierRowsWellFormed() {
    for (const auto& row : kBiosIdentifiers)
        if (textLength(row.model) != 40 || textLength(row.identifier) != 4) return false;
    return true;
}
static_assert(biosIdentifierRowsWellFormed(), "BIOS identifier rows: 40-character models, 4-character identifiers");

// Signature of the vendor-data record in IDENTIFY words 129-159 (bytes 24 4F 89 4E).
inline constexpr uint32_t kVendorDataSignature = 0x4E894F24;

}  // namespace kmaker
