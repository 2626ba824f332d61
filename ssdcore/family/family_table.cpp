// The controller-family rows, one per ControllerFamily, and their lookup.
#include "ssdcore/family/family_traits.h"

#include "ssdcore/SSDInterface.h"

namespace kfamily {
namespace {

// DOWNLOAD MICROCODE subcommands (Features).
constexpr uint8_t kOffsetsSave = 0x03;  // download with offsets and save (ACS-2 7.10)
constexpr uint8_t kFull = 0x07;         // download and save, the whole image in one command
// The Torrand loaders' own subcommands.
constexpr uint8_t kTorrandF0 = 0xF0, kTorrandF1 = 0xF1, kTorrandF2 = 0xF2, kTorrandF3 = 0xF3;

constexpr Subcommands kAllOffsetsSave{kOffsetsSave, kOffsetsSave, kOffsetsSave, kOffsetsSave};
// The SandForce loaders take images of this size range (32 MiB less one sector at most).
constexpr uint64_t kSandForceMinImage = 100000, kSandForceMaxImage = 33553920;

constexpr RevisionGate kSandForce2Gate{"2.02", "2.06", "2.06"};

// Subcommands by place: first, middle, last, and a segment that is first and last.
constexpr DownloadPlan kSandForce1Plan{.segments = SegmentRule::FromIdentify,
                                       .fixedSegment = 0,
                                       .subcommands = kAllOffsetsSave,
                                       .deviceFlag = true,
                                       .minImage = kSandForceMinImage,
                                       .maxImage = kSandForceMaxImage,
                                       .gate = nullptr,
                                       .markFirstAndLast = false};
constexpr DownloadPlan kSandForce2Plan{.segments = SegmentRule::FromIdentify,
                                       .fixedSegment = 0,
                                       .subcommands = kAllOffsetsSave,
                                       .deviceFlag = true,
                                       .minImage = kSandForceMinImage,
                                       .maxImage = kSandForceMaxImage,
                                       .gate = &kSandForce2Gate,
                                       .markFirstAndLast = false};
constexpr DownloadPlan kTorrand1Plan{.segments = SegmentRule::FromIdentify,
                                     .fixedSegment = 0,
                                     .subcommands = {kTorrandF1, kTorrandF2, kTorrandF3, kTorrandF1},
                                     .deviceFlag = false,
                                     .minImage = 0,
                                     .maxImage = 0,
                                     .gate = nullptr,
                                     .markFirstAndLast = false};
constexpr DownloadPlan kTorrand2Plan{.segments = SegmentRule::Fixed,
                                     .fixedSegment = 256,
                                     .subcommands = {kTorrandF1, kTorrandF0, kTorrandF2, kTorrandF3},
                                     .deviceFlag = false,
                                     .minImage = 0,
                                     .maxImage = 0,
                                     .gate = nullptr,
                                     .markFirstAndLast = true};
constexpr DownloadPlan kQx2Plan{.segments = SegmentRule::WholeImage,
                                .fixedSegment = 0,
                                .subcommands = {kFull, kFull, kFull, kFull},
                                .deviceFlag = false,
                                .minImage = 0,
                                .maxImage = 0,
                                .gate = nullptr,
                                .markFirstAndLast = false};
constexpr DownloadPlan kQx3Plan{.segments = SegmentRule::FromIdentify,
                                .fixedSegment = 0,
                                .subcommands = kAllOffsetsSave,
                                .deviceFlag = false,
                                .minImage = 0,
                                .maxImage = 0,
                                .gate = nullptr,
                                .markFirstAndLast = false};

// Early first-generation Torrand firmware (variants 1 and 2) counts its revision in hex.
constexpr VariantTraits kTorrand1Variants[] = {
    {1, nullptr, SmartTableId::Torrand1, false, RevisionShown::HexTailInDecimal},
    {2, nullptr, SmartTableId::Torrand1, false, RevisionShown::HexTailInDecimal},
};
// The Sarvenal enterprise drives: their own SMART table and the supercapacitor test.
constexpr VariantTraits kTorrand2Variants[] = {
    {TORRAND2_VARIANT_SARVENAL, "Sarvenal", SmartTableId::Sarvenal, true, RevisionShown::AsReported},
};

constexpr FamilyTraits kFamilies[] = {
    {
        .family = FAMILY_SF1,
        .name = "SF1",
        .smartTable = SmartTableId::SandForce,
        .smartThresholds = true,
        .download = kSandForce1Plan,
        .image = ImageFormat::SandForce,
        .preparation = ImagePreparation::None,
        .afterUpdate = PowerCycle::Clear,
        .errorMayHaveTaken = false,
        .bootMediaForSystemDrive = true,
        .unfreeze = Unfreeze::DiagUnlock,
        .powerCycleAfterErase = false,
        .warrantyInFormatData = true,
        .configId = ConfigIdRule::DiagPage,
        .supercap = false,
        .revision = RevisionShown::AsReported,
        .variants = {},
    },
    {
        .family = FAMILY_SF2,
        .name = "SF2",
        .smartTable = SmartTableId::SandForce,
        .smartThresholds = true,
        .download = kSandForce2Plan,
        .image = ImageFormat::SandForceSwapped,
        .preparation = ImagePreparation::None,
        .afterUpdate = PowerCycle::Clear,
        .errorMayHaveTaken = false,
        .bootMediaForSystemDrive = true,
        .unfreeze = Unfreeze::DiagUnlock,
        .powerCycleAfterErase = false,
        .warrantyInFormatData = true,
        .configId = ConfigIdRule::DiagPage,
        .supercap = false,
        .revision = RevisionShown::AsReported,
        .variants = {},
    },
    {
        .family = FAMILY_TORRAND1,
        .name = "Torrand1",
        .smartTable = SmartTableId::Torrand1,
        .smartThresholds = false,
        .download = kTorrand1Plan,
        .image = ImageFormat::Torrand1,
        .preparation = ImagePreparation::TorrandPatch,
        .afterUpdate = PowerCycle::Set,
        .errorMayHaveTaken = false,
        .bootMediaForSystemDrive = true,
        .unfreeze = Unfreeze::VendorCommand,
        .powerCycleAfterErase = true,
        .warrantyInFormatData = false,
        .configId = ConfigIdRule::TorrandVariant,
        .supercap = false,
        .revision = RevisionShown::AsReported,
        .variants = kTorrand1Variants,
    },
    {
        .family = FAMILY_TORRAND2,
        .name = "Torrand2",
        .smartTable = SmartTableId::Torrand2,
        .smartThresholds = false,
        .download = kTorrand2Plan,
        .image = ImageFormat::Torrand2,
        .preparation = ImagePreparation::None,
        .afterUpdate = PowerCycle::Set,
        .errorMayHaveTaken = false,
        .bootMediaForSystemDrive = false,
        .unfreeze = Unfreeze::VendorCommand,
        .powerCycleAfterErase = false,
        .warrantyInFormatData = false,
        .configId = ConfigIdRule::TorrandExtraId,
        .supercap = false,
        .revision = RevisionShown::AsReported,
        .variants = kTorrand2Variants,
    },
    // Reports the second-generation Torrand SMART set.
    {
        .family = FAMILY_QX2,
        .name = "QX2",
        .smartTable = SmartTableId::Torrand2,
        .smartThresholds = false,
        .download = kQx2Plan,
        .image = ImageFormat::Qx2,
        .preparation = ImagePreparation::ModelStamp,
        .afterUpdate = PowerCycle::Keep,
        .errorMayHaveTaken = true,
        .bootMediaForSystemDrive = true,
        .unfreeze = Unfreeze::VendorCommand,
        .powerCycleAfterErase = true,
        .warrantyInFormatData = false,
        .configId = ConfigIdRule::VendorPrefix,
        .supercap = false,
        .revision = RevisionShown::AsReported,
        .variants = {},
    },
    {
        .family = FAMILY_QX3,
        .name = "QX3",
        .smartTable = SmartTableId::Qx3,
        .smartThresholds = false,
        .download = kQx3Plan,
        .image = ImageFormat::Qx3,
        .preparation = ImagePreparation::None,
        .afterUpdate = PowerCycle::Set,
        .errorMayHaveTaken = false,
        .bootMediaForSystemDrive = false,
        .unfreeze = Unfreeze::VendorCommand,
        .powerCycleAfterErase = false,
        .warrantyInFormatData = false,
        .configId = ConfigIdRule::VendorString,
        .supercap = false,
        .revision = RevisionShown::AsReported,
        .variants = {},
    },
};

// A family this tool does not know: the generic SMART table, and nothing that would
// change what a service does (the services that need a family refuse it).
constexpr FamilyTraits kUnknown{
    .family = 0,
    .name = "",
    .smartTable = SmartTableId::Generic,
    .smartThresholds = false,
    .download = kQx3Plan,
    .image = ImageFormat::Qx3,
    .preparation = ImagePreparation::None,
    .afterUpdate = PowerCycle::Clear,
    .errorMayHaveTaken = false,
    .bootMediaForSystemDrive = true,
    .unfreeze = Unfreeze::VendorCommand,
    .powerCycleAfterErase = false,
    .warrantyInFormatData = false,
    .configId = ConfigIdRule::VendorString,
    .supercap = false,
    .revision = RevisionShown::AsReported,
    .variants = {},
};

constexpr bool rowsInFamilyOrder() {
    uint16_t expected = FAMILY_SF1;
    for (const auto& row : kFamilies)
        if (row.family != expected++) return false;
    return true;
}
static_assert(rowsInFamilyOrder(), "one row per family, in family order from 1");
static_assert(sizeof kFamilies / sizeof kFamilies[0] == FAMILY_QX3, "a row for every ControllerFamily");

constexpr bool plansWellFormed() {
    for (const auto& row : kFamilies) {
        const DownloadPlan& p = row.download;
        if ((p.segments == SegmentRule::Fixed) != (p.fixedSegment != 0)) return false;
        if (p.minImage > p.maxImage) return false;
    }
    return true;
}
static_assert(plansWellFormed(), "fixed segments name their size; image ranges are ordered");

}  // namespace

std::span<const FamilyTraits> families() { return kFamilies; }

const FamilyTraits* find(uint16_t family) {
    for (const auto& row : kFamilies)
        if (row.family == family) return &row;
    return nullptr;
}

FamilyTraits of(uint16_t family, uint32_t variant) {
    const FamilyTraits* row = find(family);
    FamilyTraits t = row ? *row : kUnknown;
    for (const auto& v : t.variants) {
        if (v.variant != variant) continue;
        t.smartTable = v.smartTable;
        t.supercap = v.supercap;
        t.revision = v.revision;
        t.variantName = v.name;
    }
    return t;
}

FamilyTraits of(const VendorData* vd) {
    VendorComponent nand;
    if (!vd || SSDInterface::getVendorComponent(vd, COMPONENT_NAND_CONTROLLER, &nand) != 0) return kUnknown;
    return of(nand.familyValue(), nand.variant());
}

}  // namespace kfamily
