// Detection steps on plain data: vendor-string kinds, the QX3 product codes, the
// synthesized record per controller type and model, the ExtraId, component lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/SSDUtil_detect.h"
#include "ssdcore/maker_data.h"

namespace {

// Fills a model name up to 40 characters with spaces, the fixed width of the ATA model field. "KRV
// SSD Plain 240GB" has 19 characters and gets 21 spaces. A name longer than 40 would be cut.
std::string model40(const std::string& s) {
    std::string m = s;
    m.resize(40, ' ');
    return m;
}

}  // namespace

// The ending decides between Panasonic and Qx3: "KRV_PAN_QX3" holds both names, but _PAN is not at
// its end. Both endings need their underscore, so a bare "QX3" is Other. Qx2 takes a capital B and
// seven hex digits of either case, with anything allowed after them: "B012345" has six digits and
// "B0123G45" breaks at the G.
TEST(Detect, VendorStringKinds) {
    using K = kdetect::VendorStringKind;
    struct Case {
        const char* s;
        K kind;
    } cases[] = {
        {"KRV_X_Y_PAN", K::Panasonic},  {"_PAN", K::Panasonic},     {"KRV_PAN_QX3", K::Qx3},
        {"QX3", K::Other},              {"B0123abC", K::Qx2},       {"B89ABCDEF_rest", K::Qx2},
        {"B012345", K::Other},          {"B0123G45", K::Other},     {"b0123456", K::Other},
        {"", K::Other},                 {"KRV_QX3_", K::Other},
    };
    for (const auto& c : cases) EXPECT_EQ(kdetect::classifyVendorString(c.s), c.kind) << c.s;
}

// The product code is the text between the third underscore and the next one, or the end of the
// string. In "KRV_A_B_K300_QX3" that is K300. In "KRV_A_B_QX3" it is the closing QX3 itself, which
// has its own entry. A token that equals no code in full falls back to plain NC_QX3.
TEST(Detect, Qx3ProductCodeIsTheFourthField) {
    struct Case {
        const char* s;
        NandControllerType type;
    } cases[] = {
        {"KRV_A_B_QX3", NC_QX3_PRODUCT_2},          // four fields, the fourth the generation name
        {"KRV_A_QX3", NC_QX3},                      // only two '_' before the final QX3
        {"KRV_A_B_K300_QX3", NC_QX3_PRODUCT_1},     // five fields, a product code
        {"KRV_A_B_D300B_QX3", NC_QX3_PRODUCT_10},   // second code of value 20
        {"KRV_A_B_PX3_QX3", NC_QX3_PRODUCT_11},
        {"KRV_A_B_K30_QX3", NC_QX3},                // prefix of a code is no match
        {"KRV_A_B_K3000_QX3", NC_QX3},              // nor a longer token
        {"KRV_A_B__QX3", NC_QX3},                   // empty token
    };
    for (const auto& c : cases) EXPECT_EQ(kdetect::qx3ProductType(c.s), c.type) << c.s;
    // Every table row is reachable and within 11..21.
    for (const auto& row : kmaker::kQx3ProductCodes) {
        // Putting the code in the fourth field sends each row through the same parsing as a real
        // vendor string, so a row hidden by an earlier one with the same code would show here.
        const std::string s = std::string("KRV_A_B_") + row.code + "_QX3";
        EXPECT_EQ(kdetect::qx3ProductType(s.c_str()), row.type) << row.code;
        EXPECT_GE(row.type, 11);
        EXPECT_LE(row.type, 21);
        EXPECT_LE(std::strlen(row.code), 7u);
    }
}

// Reads the record by byte offset rather than by member, so a change in structure layout fails
// here too. For NC_QX3_PRODUCT_3, bytes 8-9 hold the QX3 family and bytes 10-12 hold 3, 0, 0.
TEST(Detect, LegacyRecordPerControllerType) {
    struct Case {
        NandControllerType type;
        uint16_t family;
        uint32_t variant;  // data bytes 0-2
    } cases[] = {
        {NC_TORRAND1_EARLY, FAMILY_TORRAND1, 1},
        {NC_TORRAND1_EARLY_S2, FAMILY_TORRAND1, 2},
        {NC_TORRAND1, FAMILY_TORRAND1, 3},
        {NC_TORRAND2_A, FAMILY_TORRAND2, TORRAND2_VARIANT_A},
        {NC_TORRAND2_B, FAMILY_TORRAND2, TORRAND2_VARIANT_B},
        {NC_SARVENAL_C, FAMILY_TORRAND2, TORRAND2_VARIANT_SARVENAL},
        {NC_SARVENAL_R, FAMILY_TORRAND2, TORRAND2_VARIANT_SARVENAL},
        {NC_SF1, FAMILY_SF1, 0},
        {NC_SF2, FAMILY_SF2, 0},
        {NC_QX2, FAMILY_QX2, 0},
        {NC_QX3, FAMILY_QX3, 0},
        {NC_QX3_PRODUCT_3, FAMILY_QX3, 3},
    };
    // This name has none of the bridge markers, so the record should hold the controller component
    // alone.
    const std::string plain = model40("KRV SSD Plain 240GB");
    for (const auto& c : cases) {
        VendorData vd;
        // Has to be an ASSERT: vd is not initialised, and the checks below would read
        // indeterminate bytes if the builder had failed.
        ASSERT_TRUE(kdetect::buildLegacyVendorData(c.type, plain.c_str(), &vd));
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&vd);
        EXPECT_TRUE(SSDUtil::isVendorDataValid(&vd)) << c.type;
        EXPECT_EQ(raw[4], 0);
        EXPECT_EQ(raw[5], 4);  // version
        EXPECT_EQ(raw[6], 1);  // count
        EXPECT_EQ(raw[7], COMPONENT_NAND_CONTROLLER);
        // Multi-byte fields are little-endian, and the shift binds tighter than the OR, so byte 9
        // is the high half of the family.
        EXPECT_EQ(raw[8] | raw[9] << 8, c.family) << c.type;
        EXPECT_EQ(static_cast<uint32_t>(raw[10] | raw[11] << 8 | raw[12] << 16), c.variant) << c.type;
        for (size_t i = 16; i < 61; ++i) EXPECT_EQ(raw[i], 0) << "byte " << i;
    }
    VendorData vd;
    EXPECT_FALSE(kdetect::buildLegacyVendorData(NC_UNKNOWN, plain.c_str(), &vd));
}

// Bridges come from the model name or from the controller type. "KRV SSD 480GB" names no bridge,
// yet NC_QX3_PRODUCT_11 adds the PCIe one. The two kinds are independent, and "KRV PCIe VERIN"
// gets both.
TEST(Detect, LegacyRecordBridgesFromModel) {
    struct Case {
        std::string model;
        NandControllerType type;
        // Otherwise the value expected in the first two data bytes of the SAS component, low byte
        // first.
        int sasData;  // 0: no SAS bridge
        bool pcie;
    } cases[] = {
        {model40("KRV VERIN SAS 400GB"), NC_SARVENAL_C, 1, false},
        {model40(std::string(kmaker::kVerinModel1Prefix) + "-400"), NC_SARVENAL_R, 1, false},
        {model40(std::string("KRV ") + kmaker::kVerinModel2Code + " 800"), NC_SARVENAL_C, 2, false},
        {model40("KRV PCIe Quessa 480GB"), NC_SF2, 0, true},
        {model40("KPX-Z1 480GB"), NC_SF2, 0, true},
        {model40("XKPX-Z1 480GB"), NC_SF2, 0, false},  // the prefix test does not match inside
        {model40("KRV SSD 480GB"), NC_QX3_PRODUCT_11, 0, true},  // the PCIe product of the QX3 family
        {model40("KRV PCIe VERIN"), NC_TORRAND2_A, 1, true},
    };
    for (const auto& c : cases) {
        VendorData vd;
        ASSERT_TRUE(kdetect::buildLegacyVendorData(c.type, c.model.c_str(), &vd));
        EXPECT_TRUE(SSDUtil::isVendorDataValid(&vd));
        VendorComponent sas, pcie;
        const int sasStatus = SSDInterface::getVendorComponent(&vd, COMPONENT_SAS_BRIDGE, &sas);
        const int pcieStatus = SSDInterface::getVendorComponent(&vd, COMPONENT_PCIE_BRIDGE, &pcie);
        // The count includes the controller. "KRV PCIe VERIN" gives 1 + 1 + 1 = 3, with SAS in
        // slot 1 and PCIe in slot 2. Without a SAS bridge the PCIe component moves up to slot 1.
        EXPECT_EQ(vd.componentCount, 1 + (c.sasData ? 1 : 0) + (c.pcie ? 1 : 0)) << c.model;
        if (c.sasData) {
            ASSERT_EQ(sasStatus, STATUS_SUCCESS) << c.model;
            EXPECT_EQ(sas.familyValue(), 1);
            EXPECT_EQ(sas.data[0] | sas.data[1] << 8, c.sasData);
            EXPECT_EQ(vd.components[1].type, COMPONENT_SAS_BRIDGE);  // right after the controller
        } else {
            EXPECT_EQ(sasStatus, STATUS_IO_ERROR) << c.model;
        }
        if (c.pcie) {
            ASSERT_EQ(pcieStatus, STATUS_SUCCESS) << c.model;
            EXPECT_EQ(pcie.familyValue(), 1);
            EXPECT_EQ(vd.components[c.sasData ? 2 : 1].type, COMPONENT_PCIE_BRIDGE);
        } else {
            EXPECT_EQ(pcieStatus, STATUS_IO_ERROR) << c.model;
        }
    }
}

// The low 24 bits are split into four groups of six, highest first. 0x0D277F is 000011 010010
// 011101 111111, so 3, 18, 29, 63. The rows of 35 and 36 sit on both sides of the limit: 35 is
// still Z, 36 has no character.
TEST(Detect, ExtraIdGroupsOfSixBits) {
    struct Case {
        uint32_t variant;
        unsigned groups[4];
    } cases[] = {
        {0x0D277F, {3, 18, 29, 63}}, {0x11F77F, {4, 31, 29, 63}}, {0x10A43F, {4, 10, 16, 63}},
        {0x000000, {0, 0, 0, 0}},    {0x8E38E3, {35, 35, 35, 35}}, {0x924924, {36, 36, 36, 36}},
    };
    for (const auto& c : cases) {
        char id[4];
        unsigned groups[4];
        kdetect::extraId(c.variant, id, groups);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(groups[i], c.groups[i]) << std::hex << c.variant << " " << i;
        // Characters follow from the groups: below 36 a digit or letter, else zero.
        for (int i = 0; i < 4; ++i) {
            const char want = c.groups[i] < 10 ? static_cast<char>('0' + c.groups[i])
                              : c.groups[i] < 36 ? static_cast<char>('A' + c.groups[i] - 10)
                                                 : '\0';
            EXPECT_EQ(id[i], want) << std::hex << c.variant << " " << i;
        }
    }
    char id[4];
    unsigned groups[4];
    kdetect::extraId(0x0D277F, id, groups);
    // Group 63 leaves a zero as the fourth character, so both strings are built with an explicit
    // length of 4. Built as C strings they would end after "3IT" and the last character would go
    // untested.
    EXPECT_EQ(std::string(id, 4), std::string("3IT\0", 4));
}

TEST(Detect, VendorComponentFirstOfTypeWhateverTheCount) {
    VendorData vd;
    std::memset(&vd, 0, sizeof vd);
    vd.componentCount = 1;  // not consulted
    // Slots 2 and 4 share a type but differ in family, so the 7 read back below shows that the
    // lower slot wins. Both lie beyond componentCount.
    vd.components[2].type = COMPONENT_PCIE_BRIDGE;
    vd.components[2].family[0] = 7;
    vd.components[4].type = COMPONENT_PCIE_BRIDGE;
    vd.components[4].family[0] = 9;
    VendorComponent c;
    std::memset(&c, 0xAA, sizeof c);
    ASSERT_EQ(SSDInterface::getVendorComponent(&vd, COMPONENT_PCIE_BRIDGE, &c), STATUS_SUCCESS);
    EXPECT_EQ(c.familyValue(), 7);
    // Filled again so that the zeros checked below can only come from the failing lookup, not from
    // the successful one before it.
    std::memset(&c, 0xAA, sizeof c);
    EXPECT_EQ(SSDInterface::getVendorComponent(&vd, COMPONENT_SAS_BRIDGE, &c), STATUS_IO_ERROR);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&c);
    for (size_t i = 0; i < sizeof c; ++i) EXPECT_EQ(raw[i], 0);  // zeroed when none
    EXPECT_EQ(SSDInterface::getVendorComponent(nullptr, 1, &c), STATUS_INVALID_PARAMETER);
}
