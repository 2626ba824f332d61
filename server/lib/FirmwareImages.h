// Firmware images in each controller family's format, and the two bridge images,
// written from a revision and a size. This is the one description of the formats on
// the writing side: the content tool, the demo server content, tests, fuzz corpora
// and benchmarks all take their images from here. The simulated drives and the drive
// core read the same formats with code of their own, so a round trip checks three
// independent readings against each other.
//
// All integers are little-endian. Revisions are at most 8 characters, blank-padded
// where the format keeps blanks and zero-padded where it stops at a zero byte.
//
//   SandForce 1   no check; revision at 256..263 as stored
//   SandForce 2   no check; revision at 256..263 with the bytes of each 16-bit pair
//                 swapped
//   Torrand 1     u32 0x704C37DF at 0; u32 header offset at 12; u32 length L at 28;
//                 u16 at 32 = ones' complement checksum of the first L bytes with this
//                 field taken as 0 and a final odd byte added as a signed 8-bit value. Header: u32
//                 0xE0030CC2 at 0, serial (20) at 12, revision (8) at 32, model (16) at
//                 40, u16 at 70, WWN (8, big-endian) at 72; serial, model and WWN are
//                 zero (the drive keeps its own identity)
//   Torrand 2     u32 0x926E543C at 0; u32 table offset at 28; table: u32 0x641FDA28,
//                 then u32 header offset; revision (8) at header + 32
//   QX2           a container (below) at kQx2ContainerOffset holding the revision (8)
//                 right before the model field: "VELLORAN QUESSEL" and zeros, 41 bytes,
//                 that the host overwrites with the drive's 40-character model and a
//                 zero before the download. The u16 at 0 equals the checksum of the
//                 whole image (the u16 at 2 balances it), so that the image carries a
//                 byte pair equal to its own checksum
//   QX3           the container at 0; revision at 712..719, zero-padded
//   container     the 16-byte signature u32 0x34760128 0xDDEEFFCC 0xEE33FF55
//                 0x53823485; u16 at +16 = checksum of L bytes from +36; u32 L at +24;
//                 it runs to the end of the image
//   PCIe BIOS     a PCI expansion ROM: 55h AAh, byte 2 = size in 512-byte units; the
//                 version x.y.z as the characters '0'+x, '0'+y, '0'+z at bytes 6, 8, 10
//                 (their low nibbles are the digits); the identifier of the board
//                 variant in the u16 at 34 ("%04x" of it names the variant); a "PCIR"
//                 data structure at 0x40; the last byte makes all bytes sum to 0
//   SAS bridge    "ZELTO-FW" at 0, revision (3 characters) at 9..11, u32 image length
//                 at 12
// The checksum of all formats is RFC 1071's: the ones' complement of the ones'
// complement sum of the little-endian 16-bit words, every carry folded back, a final
// odd byte added as a word with high byte 0 (Torrand 1: as a signed 8-bit value, so
// 0x80 takes 128 off the sum).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kfwimage {

enum class ImageKind { SandForce1 = 1, SandForce2, Torrand1, Torrand2, QX2, QX3, PcieBios, SasBridge };

inline constexpr uint32_t kTorrand1Magic = 0x704C37DF;
inline constexpr uint32_t kTorrand1HeaderStamp = 0xE0030CC2;
inline constexpr uint32_t kTorrand2Magic = 0x926E543C;
inline constexpr uint32_t kTorrand2TableStamp = 0x641FDA28;
inline constexpr uint32_t kContainerSignature[4] = {0x34760128, 0xDDEEFFCC, 0xEE33FF55, 0x53823485};
inline constexpr char kQx2ModelPlaceholder[] = "VELLORAN QUESSEL";

inline constexpr size_t kSandForceRevisionOffset = 256;
inline constexpr size_t kTorrand1HeaderOffset = 0x200;
inline constexpr size_t kTorrand2TableOffset = 0x100;
inline constexpr size_t kTorrand2HeaderOffset = 0x200;
inline constexpr size_t kTorrandRevisionInHeader = 32;
inline constexpr size_t kQx2ContainerOffset = 0x40;
inline constexpr size_t kQx2ModelOffset = 0x400;  // the revision is the 8 bytes before it
inline constexpr size_t kQx2ModelFieldBytes = 41;
inline constexpr size_t kQx3RevisionOffset = 712;
inline constexpr size_t kBiosIdentifierOffset = 34;
inline constexpr size_t kSasRevisionOffset = 9;

// What to write.
struct ImageSpec {
    ImageKind kind = ImageKind::QX3;
    std::string revision;        // firmware: 1 to 8 characters; PCIe BIOS: "x.y.z" digits; SAS: 3 letters or digits
    size_t size = 0;             // bytes (at least minimumSize(kind))
    std::string biosIdentifier;  // PCIe BIOS: four lower-case hexadecimal digits, "1a2c"
    std::string stampedModel;    // QX2: write the model already stamped (as the host sends it); "" keeps the placeholder
    // A flaw the drive's loader refuses while the rest stays well-formed:
    //   SandForce 1/2  a blank revision field
    //   Torrand 1      a wrong checksum (the host's Torrand patch recomputes it)
    //   Torrand 2      a wrong table stamp
    //   QX2, QX3       a wrong container checksum
    //   SAS bridge     revision bytes that are not letters or digits
    // PCIe BIOS images have none (the board checks only the identifier).
    bool broken = false;
};

// The smallest size that holds the kind's layout.
size_t minimumSize(ImageKind kind);

// Writes the image into *out. False with *error (and *out untouched) when the image
// cannot be written: revision or identifier malformed, size too small, no flaw for
// the kind.
bool writeImage(const ImageSpec& spec, std::vector<uint8_t>* out, std::string* error);

// Names used on the command line and in files: "sf1", "sf2", "torrand1", "torrand2",
// "qx2", "qx3", "pcie-bios", "sas-bridge" (any letter case).
bool kindFromName(const std::string& name, ImageKind* kind);
const char* kindName(ImageKind kind);

// The NAND-controller image kind of a controller family (1 to 6); false for others.
bool kindOfFamily(int family, ImageKind* kind);

// RFC 1071 checksum as described above (signedOdd: the Torrand 1 rule).
uint16_t checksum16(const uint8_t* data, size_t length, bool signedOdd = false);

}  // namespace kfwimage
