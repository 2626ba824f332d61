// The controller-family table against the two independent readings of each family: the
// simulated drive of every row (and of every named variant) is recognised as that
// family, takes an image from the image writer after the row's preparation and then
// reports the image's revision, and every attribute it reports is named by the row's
// SMART table. A row without a simulated drive, an image writer or a SMART table fails
// here. Also the lookup: variants' differences and families the table does not know.
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fwimage_fixture.h"
#include "ssdcore/SSDFormatSMART.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"
#include "ssdcore/family/family_traits.h"
#include "ssdinterface_fixture.h"

using namespace sitest;

namespace {

// A simulated drive of each family and named variant, carrying the record the
// simulator writes for it; the fleet names them as the table does, in lower case.
struct Subject {
    const kfamily::FamilyTraits* row;
    const kfamily::VariantTraits* variant;  // null: the family's plain drive
    std::string simName, path;
};

std::string lower(const char* s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::vector<Subject> subjects() {
    std::vector<Subject> out;
    for (const auto& row : kfamily::families()) {
        out.push_back({&row, nullptr, lower(row.name), "/dev/f" + std::to_string(row.family)});
        for (const auto& v : row.variants)
            if (v.name) out.push_back({&row, &v, lower(v.name), "/dev/v" + lower(v.name)});
    }
    return out;
}

std::string fleetOf(const std::vector<Subject>& all) {
    std::string j = "[";
    for (const auto& s : all) j += std::string(j.size() > 1 ? "," : "") + R"({"path": ")" + s.path +
                                   R"(", "family": ")" + s.simName + R"(", "vendorData": "auto"})";
    return j + "]";
}

class FamilyTable : public SimServices {};

}  // namespace

TEST_F(FamilyTable, EveryFamilyHasItsSimulatedDriveImageWriterAndSmartTable) {
    const auto all = subjects();
    ASSERT_EQ(kfamily::families().size(), static_cast<size_t>(FAMILY_QX3));
    load(fleetOf(all));
    for (const auto& s : all) {
        SCOPED_TRACE(s.simName);
        // The drive core recognises the simulated drive as the row's family (and variant).
        VendorData vd{};
        ASSERT_EQ(SSDInterface::getVendorData(s.path.c_str(), &vd, nullptr, nullptr, capture), STATUS_SUCCESS)
            << logText();
        VendorComponent nand{};
        ASSERT_EQ(SSDInterface::getVendorComponent(&vd, COMPONENT_NAND_CONTROLLER, &nand), STATUS_SUCCESS);
        ASSERT_EQ(nand.familyValue(), s.row->family);
        const kfamily::FamilyTraits traits = kfamily::of(&vd);
        if (s.variant) {
            EXPECT_EQ(nand.variant(), s.variant->variant);
            EXPECT_STREQ(traits.variantName, s.variant->name);
        }

        // The image writer has the family's format, and the core reads its revision.
        kfwimage::ImageKind kind{};
        ASSERT_TRUE(kfwimage::kindOfFamily(s.row->family, &kind));
        const std::string revision = "FAM" + std::to_string(s.row->family) + ".7";
        std::vector<uint8_t> image = fwtest::image(kind, revision, 200 * 512);
        char rev[FW_REV_FROM_FILE_SIZE];
        ASSERT_EQ(SSDInterface::getFWRevFromFile(image.data(), image.size(), &nand, rev, capture), STATUS_SUCCESS)
            << logText();
        EXPECT_EQ(SSDUtil::trim(rev), revision);

        // Prepared as the row says, the drive takes it and reports its revision.
        IdentifyData id;
        ASSERT_EQ(SSDInterface::getIdentifyData(s.path.c_str(), &id, nullptr), STATUS_SUCCESS);
        switch (traits.preparation) {
        case kfamily::ImagePreparation::None: break;
        case kfamily::ImagePreparation::ModelStamp:
            ASSERT_EQ(SSDInterface::stampModelIntoImage(image.data(), image.size(), &id, capture), STATUS_SUCCESS);
            break;
        case kfamily::ImagePreparation::TorrandPatch: {
            char model[MODEL_STR_SIZE], serial[SERIAL_STR_SIZE];
            SSDUtil::getModelStr(&id, model, nullptr);
            SSDUtil::getSerialStr(&id, serial, nullptr);
            const uint16_t wwn[4] = {id.word(108), id.word(109), id.word(110), id.word(111)};
            int settles = 0;
            ASSERT_EQ(SSDInterface::doTorrandFix(image.data(), image.size(), model, serial, wwn, &settles, capture),
                      STATUS_SUCCESS);
            break;
        }
        }
        ASSERT_EQ(SSDInterface::dlNANDControllerFW(s.path.c_str(), image.data(), image.size(), &vd, nullptr, capture),
                  STATUS_SUCCESS)
            << logText();
        EXPECT_EQ(firmwareOf(s.path.c_str()), revision);

        // The row's SMART table is the family's own and names every attribute the drive
        // reports.
        EXPECT_EQ(SSDFormatSMART::tableIdFor(&vd), traits.smartTable);
        EXPECT_NE(SSDFormatSMART::table(traits.smartTable), SSDFormatSMART::table(SmartTableId::Generic));
        uint8_t page[SMART_PAGE_SIZE];
        ASSERT_EQ(SSDInterface::smartReadAttributes(s.path.c_str(), page, nullptr), STATUS_SUCCESS);
        int named = 0;
        for (int i = 0; i < SMART_ENTRY_COUNT; ++i) {
            const uint8_t attr = page[SMART_ENTRY_OFFSET + SMART_ENTRY_SIZE * static_cast<size_t>(i)];
            if (attr == 0) continue;
            EXPECT_STRNE(SSDFormatSMART::getName(&vd, attr, nullptr), "Unknown") << "attribute " << int(attr);
            ++named;
        }
        EXPECT_GT(named, 0);
        clearLog();
    }
}

TEST(FamilyLookup, VariantsDifferOnlyWhereTheirRowsSayAndUnknownFamiliesGetTheNeutralRow) {
    // Each row is found by its own number and has a name of its own.
    std::set<std::string> names;
    for (const auto& row : kfamily::families()) {
        EXPECT_EQ(kfamily::find(row.family), &row);
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
    }
    for (uint16_t unknown : {0, 7, 0x0100}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(kfamily::find(unknown), nullptr);
        const kfamily::FamilyTraits t = kfamily::of(unknown, 0);
        EXPECT_EQ(t.family, 0);
        EXPECT_STREQ(t.name, "");
        EXPECT_EQ(t.smartTable, SmartTableId::Generic);
        EXPECT_FALSE(t.supercap);
        EXPECT_TRUE(t.bootMediaForSystemDrive);
        EXPECT_EQ(t.afterUpdate, kfamily::PowerCycle::Clear);
        EXPECT_FALSE(t.powerCycleAfterErase);
    }
    // No record, or a record without a NAND controller: the neutral row.
    VendorData bridgeOnly{};
    bridgeOnly.components[0].type = COMPONENT_PCIE_BRIDGE;
    bridgeOnly.components[0].family[0] = FAMILY_SF2;
    const VendorData* records[] = {nullptr, &bridgeOnly};
    for (const VendorData* vd : records) EXPECT_EQ(kfamily::of(vd).family, 0);

    // A variant's row changes its own traits and keeps the family's others.
    struct Case {
        uint16_t family;
        uint32_t variant;
        SmartTableId smart;
        bool supercap;
        kfamily::RevisionShown revision;
        const char* variantName;
    } cases[] = {
        {FAMILY_TORRAND2, TORRAND2_VARIANT_SARVENAL, SmartTableId::Sarvenal, true, kfamily::RevisionShown::AsReported,
         "Sarvenal"},
        {FAMILY_TORRAND2, TORRAND2_VARIANT_A, SmartTableId::Torrand2, false, kfamily::RevisionShown::AsReported,
         nullptr},
        {FAMILY_TORRAND1, 1, SmartTableId::Torrand1, false, kfamily::RevisionShown::HexTailInDecimal, nullptr},
        {FAMILY_TORRAND1, 2, SmartTableId::Torrand1, false, kfamily::RevisionShown::HexTailInDecimal, nullptr},
        {FAMILY_TORRAND1, 3, SmartTableId::Torrand1, false, kfamily::RevisionShown::AsReported, nullptr},
        // The Sarvenal variant number on another family is nothing special there.
        {FAMILY_QX3, TORRAND2_VARIANT_SARVENAL, SmartTableId::Qx3, false, kfamily::RevisionShown::AsReported, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.family << "/" << std::hex << c.variant);
        const kfamily::FamilyTraits t = kfamily::of(c.family, c.variant);
        EXPECT_EQ(t.smartTable, c.smart);
        EXPECT_EQ(t.supercap, c.supercap);
        EXPECT_EQ(t.revision, c.revision);
        EXPECT_EQ(t.variantName == nullptr, c.variantName == nullptr);
        if (c.variantName && t.variantName) {
            EXPECT_STREQ(t.variantName, c.variantName);
        }
        const kfamily::FamilyTraits* row = kfamily::find(c.family);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(t.name, row->name);
        EXPECT_EQ(t.afterUpdate, row->afterUpdate);
        EXPECT_EQ(t.download.subcommands.first, row->download.subcommands.first);
    }
}
