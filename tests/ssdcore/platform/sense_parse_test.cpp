// Sense decoding: both formats, both fixed-format register layouts, recorded and
// synthetic sense of libata and SAT bridges.
#include "ssdcore/platform/sense_parse.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform_test_fixture.h"

namespace {

using kplatform::AtaRegLayout;
using kplatform::parseSense;
using kplatform::SenseFormat;
using kplatform::SenseInfo;

SenseInfo parse(const std::vector<uint8_t>& s, bool ataPt = true) { return parseSense(s.data(), s.size(), ataPt); }

struct Expected {
    const char* what;
    std::vector<uint8_t> sense;
    bool ataPt;
    SenseFormat format;
    uint8_t key, asc, ascq;
    AtaRegLayout layout;
    uint8_t status, error, count;
};

TEST(SenseParse, FormatsAndLayouts) {
    const Expected cases[] = {
        // Linux 6.6.y / 6.11+ with D_SENSE off: a success in fixed format at the SAT offsets.
        {"fixed SAT success", ptest::bytes("70 00 01 00 50 40 01 0a 00 00 00 00 00 1d 00 00 00 00"), true,
         SenseFormat::Fixed, 1, 0x00, 0x1D, AtaRegLayout::FixedSat, 0x50, 0x00, 0x01},
        {"fixed SAT abort", ptest::bytes("70 00 0b 04 41 40 01 0a 00 00 00 00 00 00 00 00 00 00"), true,
         SenseFormat::Fixed, 0xB, 0, 0, AtaRegLayout::FixedSat, 0x41, 0x04, 0x01},
        // The PIO Data-In answer at the SAT offsets: DRQ in byte 4, not an error register.
        {"fixed SAT PIO Data-In with DRQ", ptest::bytes("f0 00 0b 00 58 00 01 0a 00 00 00 00 00 00 00 00 00 00"), true,
         SenseFormat::Fixed, 0xB, 0, 0, AtaRegLayout::FixedSat, 0x58, 0x00, 0x01},
        // LBA 7:0 sits in byte 9, where 6.1 puts Status: the SAT bytes decide first.
        {"fixed SAT with LBA 7:0 in byte 9", ptest::bytes("f0 00 01 00 50 40 00 0a 00 51 00 00 00 1d 00 00 00 00"),
         true, SenseFormat::Fixed, 1, 0x00, 0x1D, AtaRegLayout::FixedSat, 0x50, 0x00, 0x00},
        {"fixed SAT with VALID bit (71h deferred)", ptest::bytes("f1 00 0b 04 51 40 00 0a 00 00 00 00 00 00"), true,
         SenseFormat::Fixed, 0xB, 0, 0, AtaRegLayout::FixedSat, 0x51, 0x04, 0x00},
        {"fixed, nothing in either register place", ptest::bytes("70 00 0b 00 00 00 00 0a 00 00 00 00 00 00 00 00 00 00"),
         true, SenseFormat::Fixed, 0xB, 0, 0, AtaRegLayout::Unknown, 0, 0, 0},
        {"fixed of a non-ATA command: information bytes are not registers",
         ptest::bytes("f0 00 03 00 00 12 34 0a 00 00 00 00 11 00 00 00 00 00"), false, SenseFormat::Fixed, 3, 0x11,
         0x00, AtaRegLayout::None, 0, 0, 0},
        {"descriptor with the ATA descriptor after another one",
         ptest::bytes("72 01 00 1d 00 00 00 1a 00 0a 80 00 00 00 00 00 00 00 00 00 09 0c 00 04 00 02 00 00 00 00 00 "
                      "00 a0 51"),
         true, SenseFormat::Descriptor, 1, 0x00, 0x1D, AtaRegLayout::Descriptor, 0x51, 0x04, 0x02},
        {"descriptor with a truncated ATA descriptor", ptest::bytes("72 01 00 1d 00 00 00 06 09 0c 00 04 00 02"), true,
         SenseFormat::Descriptor, 1, 0x00, 0x1D, AtaRegLayout::None, 0, 0, 0},
        {"descriptor without descriptors", ptest::bytes("72 05 24 00 00 00 00 00"), true, SenseFormat::Descriptor, 5,
         0x24, 0x00, AtaRegLayout::None, 0, 0, 0},
        {"no sense", std::vector<uint8_t>(32, 0), true, SenseFormat::None, 0, 0, 0, AtaRegLayout::None, 0, 0, 0},
        {"vendor-specific response code", ptest::bytes("7f 00 0b 00 04 41"), true, SenseFormat::Other, 0, 0, 0,
         AtaRegLayout::None, 0, 0, 0},
    };
    for (const Expected& c : cases) {
        const SenseInfo si = parse(c.sense, c.ataPt);
        EXPECT_EQ(si.format, c.format) << c.what;
        EXPECT_EQ(si.key, c.key) << c.what;
        EXPECT_EQ(si.asc, c.asc) << c.what;
        EXPECT_EQ(si.ascq, c.ascq) << c.what;
        EXPECT_EQ(si.layout, c.layout) << c.what;
        EXPECT_EQ(si.regs.status, c.status) << c.what;
        EXPECT_EQ(si.regs.error, c.error) << c.what;
        EXPECT_EQ(si.regs.count, c.count) << c.what;
    }
}

// What Linux 6.1 returned in the VM (tests/fixtures/sata-vm).
TEST(SenseParse, RecordedKernelSense) {
    struct Rec {
        const char* name;
        SenseFormat format;
        uint8_t key, asc, ascq;
        AtaRegLayout layout;
        uint8_t status, error, count;
    };
    const Rec cases[] = {
        // PIO Data-In success: ABORTED COMMAND with Status 58h (DRQ) at the 6.1 offsets.
        {"identify", SenseFormat::Fixed, 0xB, 0, 0, AtaRegLayout::FixedLinux61, 0x58, 0x00, 0x01},
        {"smart_read_data", SenseFormat::Fixed, 0xB, 0, 0, AtaRegLayout::FixedLinux61, 0x58, 0x00, 0x01},
        {"vendor_fe_abort", SenseFormat::Fixed, 0xB, 0, 0, AtaRegLayout::FixedLinux61, 0x41, 0x04, 0x01},
        {"write_sectors", SenseFormat::Descriptor, 1, 0x00, 0x1D, AtaRegLayout::Descriptor, 0x50, 0x00, 0x00},
        {"dsm_trim", SenseFormat::Descriptor, 1, 0x00, 0x1D, AtaRegLayout::Descriptor, 0x50, 0x00, 0x00},
        {"read_native_max_ext", SenseFormat::Descriptor, 1, 0x00, 0x1D, AtaRegLayout::Descriptor, 0x50, 0x00, 0x00},
        // Refusals: no registers, the sense-key specific bytes are not read as LBA.
        {"set_features_xfer_refused", SenseFormat::Fixed, 5, 0x24, 0x00, AtaRegLayout::Unknown, 0, 0, 0},
        {"ata_pt_on_scsi_disk", SenseFormat::Fixed, 5, 0x20, 0x00, AtaRegLayout::Unknown, 0, 0, 0},
        {"inquiry", SenseFormat::None, 0, 0, 0, AtaRegLayout::None, 0, 0, 0},
    };
    for (const Rec& c : cases) {
        const ptest::RecordedExchange ex = ptest::loadRecorded(c.name);
        ASSERT_TRUE(ex.loaded) << c.name;
        EXPECT_EQ(ex.sense.size(), ex.result.senseLen) << c.name;
        // Decoded both as written and as the zero-padded 32-byte area.
        for (const std::vector<uint8_t>& s : {ex.sense, ex.senseArea()}) {
            const SenseInfo si = parse(s);
            EXPECT_EQ(si.format, c.format) << c.name;
            EXPECT_EQ(si.key, c.key) << c.name;
            EXPECT_EQ(si.asc, c.asc) << c.name;
            EXPECT_EQ(si.ascq, c.ascq) << c.name;
            EXPECT_EQ(si.layout, c.layout) << c.name;
            EXPECT_EQ(si.regs.status, c.status) << c.name;
            EXPECT_EQ(si.regs.error, c.error) << c.name;
            EXPECT_EQ(si.regs.count, c.count) << c.name;
        }
    }
}

TEST(SenseParse, DescriptorCarriesThe48BitRegisters) {
    // READ NATIVE MAX ADDRESS EXT of the 32 MiB disk: last LBA FFFFh.
    const SenseInfo si = parse(ptest::loadRecorded("read_native_max_ext").sense);
    ASSERT_EQ(si.layout, AtaRegLayout::Descriptor);
    EXPECT_TRUE(si.regs.extend);
    EXPECT_EQ(si.regs.lbal, 0xFF);
    EXPECT_EQ(si.regs.lbam, 0xFF);
    EXPECT_EQ(si.regs.lbah, 0x00);
    EXPECT_EQ(si.regs.hobLbal | si.regs.hobLbam | si.regs.hobLbah, 0);
    EXPECT_EQ(si.regs.device, 0x40);

    const SenseInfo wide = parse(ptest::bytes("72 01 00 1d 00 00 00 0e 09 0c 01 00 12 34 56 78 9a bc de f0 e0 50"));
    EXPECT_EQ(wide.regs.hobCount, 0x12);
    EXPECT_EQ(wide.regs.count, 0x34);
    EXPECT_EQ(wide.regs.hobLbal, 0x56);
    EXPECT_EQ(wide.regs.lbal, 0x78);
    EXPECT_EQ(wide.regs.hobLbam, 0x9A);
    EXPECT_EQ(wide.regs.lbam, 0xBC);
    EXPECT_EQ(wide.regs.hobLbah, 0xDE);
    EXPECT_EQ(wide.regs.lbah, 0xF0);
}

TEST(SenseParse, ShortOrMissingBuffersAreSafe) {
    EXPECT_EQ(parseSense(nullptr, 32, true).format, SenseFormat::None);
    const std::vector<uint8_t> one = {0x70};
    const SenseInfo si = parse(one);
    EXPECT_EQ(si.format, SenseFormat::Fixed);
    EXPECT_EQ(si.layout, AtaRegLayout::None);
    // A descriptor list whose length runs past the buffer stops at the buffer's end.
    const std::vector<uint8_t> overlong = ptest::bytes("72 01 00 1d 00 00 00 f0 09 0c 00 00");
    EXPECT_EQ(parse(overlong).layout, AtaRegLayout::None);
}

}  // namespace
