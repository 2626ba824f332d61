// What sets the maker's NAND controller families apart, as one row per family: its
// name, SMART table, firmware download plan, image format and preparation, the power
// cycles after an update and after an erase, how a frozen drive is un-frozen, whether
// a system drive needs boot media, and how its revision is shown. The drive core, the
// use cases and both front ends ask a drive's row (by the NAND-controller component of
// its vendor data) instead of comparing family numbers; a new family is one row in
// family_table.cpp, plus its SMART table, its image format and its simulated drive.
//
// The simulated drives (ssdcore/platform/sim) and the image writer (server/lib) keep
// their own readings of each family on purpose: an update round trip between the three
// checks each of them against the other two.
#pragma once

#include <cstdint>
#include <span>

#include "ssdcore/VendorData.h"

// SMART attribute table of a drive (smart_attributes.def).
enum class SmartTableId { Generic, SandForce, Torrand1, Torrand2, Sarvenal, Qx3 };

namespace kfamily {

// How an image is cut into DOWNLOAD MICROCODE segments (ACS-2 7.10).
enum class SegmentRule : uint8_t {
    FromIdentify,  // IDENTIFY words 234/235 (ACS-3 7.7.7.2), 64 blocks when they name none
    Fixed,         // DownloadPlan::fixedSegment blocks
    WholeImage,    // the whole image in one command
};

// Subcommand (Features) of a segment by its place; `only` is one that is first and last.
struct Subcommands {
    uint8_t first, middle, last, only;
};

// A drive below refuseBelow is refused as too old; one below onlyImageBelow takes only
// an image of revision onlyImage. Revisions are compared as trimmed text, byte-wise.
struct RevisionGate {
    const char* refuseBelow;
    const char* onlyImageBelow;
    const char* onlyImage;
};

struct DownloadPlan {
    SegmentRule segments;
    uint16_t fixedSegment;  // blocks, for SegmentRule::Fixed
    Subcommands subcommands;
    bool deviceFlag;        // ATA Device register E0h instead of 40h
    uint64_t minImage;      // bytes; minImage = maxImage = 0: no size range
    uint64_t maxImage;
    const RevisionGate* gate;  // null: none
    bool markFirstAndLast;     // logs the start and end marks of the download
};

// Where an image keeps its revision (and what makes it an image of the family).
enum class ImageFormat : uint8_t { SandForce, SandForceSwapped, Torrand1, Torrand2, Qx2, Qx3 };

// What the host does to an image before it is downloaded.
enum class ImagePreparation : uint8_t {
    None,
    TorrandPatch,  // doTorrandFix with the drive's identity; may make the update one that settles
    ModelStamp,    // stampModelIntoImage with the drive's IDENTIFY data
};

// What a firmware update does to the "please power-cycle" notice.
enum class PowerCycle : uint8_t { Clear, Set, Keep };

// How a frozen drive is un-frozen before a secure erase.
enum class Unfreeze : uint8_t {
    DiagUnlock,     // SandForce diagnostic unlock and re-lock
    VendorCommand,  // the Torrand vendor un-freeze
};

// Where the configuration identifier comes from.
enum class ConfigIdRule : uint8_t {
    DiagPage,        // SandForce diagnostic page
    TorrandVariant,  // first-generation Torrand: by variant, from the revision or private data
    TorrandExtraId,  // ExtraId of the variant and the private data
    VendorPrefix,    // the first 4 words of the IDENTIFY vendor area
    VendorString,    // the whole trimmed vendor string
};

// How the drive's firmware revision is shown.
enum class RevisionShown : uint8_t {
    AsReported,
    HexTailInDecimal,  // characters 6 to 8 are a hexadecimal count, shown in decimal
};

// Traits in which one variant of a family differs from its family's row.
struct VariantTraits {
    uint32_t variant;
    const char* name;  // the drive's own name ("Sarvenal"), or null
    SmartTableId smartTable;
    bool supercap;
    RevisionShown revision;
};

struct FamilyTraits {
    uint16_t family;  // ControllerFamily; 0 in the row of families this tool does not know
    const char* name;  // "SF1", "Torrand2" ...; "" when unknown
    SmartTableId smartTable;
    bool smartThresholds;  // the SMART text has THRESHOLD and UPDATED columns
    DownloadPlan download;
    ImageFormat image;
    ImagePreparation preparation;
    PowerCycle afterUpdate;
    bool errorMayHaveTaken;         // a download answered with an error may still have taken the image
    bool bootMediaForSystemDrive;   // false: takes its firmware while the system runs from it
    Unfreeze unfreeze;
    bool powerCycleAfterErase;
    bool warrantyInFormatData;      // SandForce format data hold the warranty period
    ConfigIdRule configId;
    bool supercap;                  // has the supercapacitor test
    RevisionShown revision;
    std::span<const VariantTraits> variants;  // variants that differ from the row
    const char* variantName = nullptr;  // set by of() from the variant's row
};

// The rows of the known families, in family order.
std::span<const FamilyTraits> families();
// The row of a family; null for one this tool does not know.
const FamilyTraits* find(uint16_t family);
// The traits of a drive of this family and variant: its family's row with the
// variant's differences; the unknown row (family 0) for a family not known.
FamilyTraits of(uint16_t family, uint32_t variant);
// By the NAND-controller component of the record (vd may be null): the unknown row
// without one.
FamilyTraits of(const VendorData* vd);

}  // namespace kfamily
