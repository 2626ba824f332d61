// ATA PASS-THROUGH(16) CDBs built from task files, for the protocols, directions,
// lengths and 48-bit use of the command sets.
#include "ssdcore/platform/sat_cdb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform_test_fixture.h"

namespace {

using kplatform::buildAtaPassThrough16;

atf tf28(uint8_t cmd, uint8_t feat, uint8_t count, uint8_t lbal, uint8_t lbam, uint8_t lbah, uint8_t dev) {
    atf t{};
    t.command = cmd;
    t.device = dev;
    t.lob = {feat, count, lbal, lbam, lbah};
    // Previous registers a 28-bit command must not send.
    t.hob = {0x11, 0x22, 0x33, 0x44, 0x55};
    return t;
}

atf tf48(uint8_t cmd, ataRegs lob, ataRegs hob, uint8_t dev) {
    atf t{};
    t.command = cmd;
    t.device = dev;
    t.is48bit = 1;
    t.lob = lob;
    t.hob = hob;
    return t;
}

struct CdbCase {
    const char* what;
    int direction;
    bool dma;
    uint32_t len;
    atf tf;
    const char* cdb;
};

TEST(SatCdb, EveryProtocolDirectionAndWidth) {
    const CdbCase cases[] = {
        {"IDENTIFY DEVICE: PIO in, 1 block", 0, false, 512, tf28(0xEC, 0, 1, 0, 0, 0, 0),
         "85 08 2e 00 00 00 01 00 00 00 00 00 00 00 ec 00"},
        {"SMART READ DATA", 0, false, 512, tf28(0xB0, 0xD0, 1, 0, 0x4F, 0xC2, 0xA0),
         "85 08 2e 00 d0 00 01 00 00 00 4f 00 c2 a0 b0 00"},
        {"SMART READ LOG, 28-bit LBA in device", 0, false, 1024, tf28(0xB0, 0xD5, 2, 0x80, 0x4F, 0xC2, 0x4E),
         "85 08 2e 00 d5 00 02 00 80 00 4f 00 c2 4e b0 00"},
        {"SMART ENABLE: non-data, read direction", 0, false, 0, tf28(0xB0, 0xD8, 0, 0, 0x4F, 0xC2, 0),
         "85 06 28 00 d8 00 00 00 00 00 4f 00 c2 00 b0 00"},
        {"SECURITY ERASE PREPARE: non-data, write direction", 1, false, 0, tf28(0xF3, 0, 0, 0, 0, 0, 0),
         "85 06 20 00 00 00 00 00 00 00 00 00 00 00 f3 00"},
        {"DOWNLOAD MICROCODE: PIO out, 28-bit", 1, false, 64 * 512, tf28(0x92, 0x03, 64, 0, 0, 0, 0xA0),
         "85 0a 26 00 03 00 40 00 00 00 00 00 00 a0 92 00"},
        {"SECURITY SET PASSWORD: PIO out, 1 block", 1, false, 512, tf28(0xF1, 0, 1, 0, 0, 0, 0),
         "85 0a 26 00 00 00 01 00 00 00 00 00 00 00 f1 00"},
        {"READ LOG EXT: PIO in, 48-bit", 0, false, 512, tf48(0x2F, {0, 1, 0xE0, 0, 0}, {0, 0, 0, 0, 0}, 0xA0),
         "85 09 2e 00 00 00 01 00 e0 00 00 00 00 a0 2f 00"},
        {"WRITE LOG EXT: PIO out, 48-bit, hob sent", 1, false, 0x0602 * 512,
         tf48(0x3F, {0x01, 0x02, 0xE0, 0x03, 0x04}, {0x05, 0x06, 0x07, 0x08, 0x09}, 0x40),
         "85 0b 26 05 01 06 02 07 e0 08 03 09 04 40 3f 00"},
        {"DATA SET MANAGEMENT TRIM: DMA out, 48-bit", 1, true, 512, tf48(0x06, {1, 1, 0, 0, 0}, {0, 0, 0, 0, 0}, 0x40),
         "85 0d 26 00 01 00 01 00 00 00 00 00 00 40 06 00"},
        {"READ DMA EXT: DMA in, 48-bit", 0, true, 8 * 512, tf48(0x25, {0, 8, 0x10, 0, 0}, {0, 0, 0x01, 0, 0}, 0x40),
         "85 0d 2e 00 00 00 08 01 10 00 00 00 00 40 25 00"},
        {"READ NATIVE MAX ADDRESS EXT: non-data, 48-bit", 0, false, 0, tf48(0x27, {}, {}, 0x40),
         "85 07 28 00 00 00 00 00 00 00 00 00 00 40 27 00"},
        {"dma flag without data is non-data", 1, true, 0, tf48(0xEA, {}, {}, 0x40),
         "85 07 20 00 00 00 00 00 00 00 00 00 00 40 ea 00"},
        {"non-512 length still counts blocks from the Count register", 0, false, 100,
         tf28(0xEC, 0, 1, 0, 0, 0, 0), "85 08 2e 00 00 00 01 00 00 00 00 00 00 00 ec 00"},
        {"48-bit Count names 256 blocks in both bytes", 0, false, 256 * 512,
         tf48(0x2F, {0, 0, 0xE0, 0, 0}, {0, 1, 0, 0, 0}, 0), "85 09 2e 00 00 01 00 00 e0 00 00 00 00 00 2f 00"},
        // Count cannot name the transfer: the length is the transport's (TPSIU, bytes).
        {"DOWNLOAD MICROCODE of 256 blocks: Count 0, LBA 7:0 1", 1, false, 256 * 512,
         tf28(0x92, 0x03, 0, 1, 0, 0, 0x40), "85 0a 23 00 03 00 00 00 01 00 00 00 00 40 92 00"},
        {"a block with Count 0", 1, false, 512, tf28(0xF1, 0, 0, 0, 0, 0, 0),
         "85 0a 23 00 00 00 00 00 00 00 00 00 00 00 f1 00"},
        {"Count above the transfer", 0, false, 512, tf28(0xFE, 0x05, 2, 0, 0, 0, 0),
         "85 08 2b 00 05 00 02 00 00 00 00 00 00 00 fe 00"},
        {"a 28-bit Count never reads the hob byte", 0, false, 256 * 512, tf28(0xB0, 0xD5, 0, 0, 0x4F, 0xC2, 0),
         "85 08 2b 00 d5 00 00 00 00 00 4f 00 c2 00 b0 00"},
    };
    for (const CdbCase& c : cases) {
        uint8_t cdb[16];
        buildAtaPassThrough16(c.direction, c.dma, c.len, c.tf, cdb);
        EXPECT_EQ(std::vector<uint8_t>(cdb, cdb + 16), ptest::bytes(c.cdb)) << c.what;
    }
}

// The encoder itself, as both the pass-through and the SCSI command set use it: every
// field of the form and every register lands in its byte.
TEST(SatCdb, EncoderPlacesEveryFieldOfTheForm) {
    using kplatform::Pt16Form;
    using kplatform::SatLength;
    atf all{};
    all.device = 0xA0;
    all.command = 0xEE;
    all.lob = {0x11, 0x12, 0x13, 0x14, 0x15};
    all.hob = {0x21, 0x22, 0x23, 0x24, 0x25};
    auto form = [](kplatform::SatProtocol p, bool ext, bool ck, bool in, uint32_t wire,
                   SatLength len = SatLength::Auto) {
        Pt16Form f;
        f.protocol = p;
        f.extend = ext;
        f.ckCond = ck;
        f.fromDevice = in;
        f.wireBytes = wire;
        f.length = len;
        return f;
    };
    const struct {
        const char* what;
        Pt16Form form;
        const char* cdb;
    } cases[] = {
        {"EXTEND: the hob set in the previous bytes, Count 15:0 names the blocks",
         form(kplatform::SAT_PROT_PIO_DATA_IN, true, false, true, 0x2212 * 512),
         "85 09 0e 21 11 22 12 23 13 24 14 25 15 a0 ee 00"},
        {"without EXTEND the hob set stays out and Count is 8 bits",
         form(kplatform::SAT_PROT_PIO_DATA_IN, false, false, true, 0x12 * 512),
         "85 08 0e 00 11 00 12 00 13 00 14 00 15 a0 ee 00"},
        {"CK_COND and T_DIR on a non-data command", form(kplatform::SAT_PROT_NON_DATA, false, true, true, 0),
         "85 06 28 00 11 00 12 00 13 00 14 00 15 a0 ee 00"},
        {"a non-data command without T_DIR has byte 2 zero", form(kplatform::SAT_PROT_NON_DATA, true, false, false, 0),
         "85 07 00 21 11 22 12 23 13 24 14 25 15 a0 ee 00"},
        {"Count does not name the transfer: TPSIU", form(kplatform::SAT_PROT_PIO_DATA_OUT, false, false, false, 512),
         "85 0a 03 00 11 00 12 00 13 00 14 00 15 a0 ee 00"},
        {"Count's blocks kept for a peer that reads Count itself",
         form(kplatform::SAT_PROT_PIO_DATA_OUT, false, false, false, 512, SatLength::CountBlocks),
         "85 0a 06 00 11 00 12 00 13 00 14 00 15 a0 ee 00"},
        {"DMA in with CK_COND", form(kplatform::SAT_PROT_DMA, true, true, true, 0x2212 * 512),
         "85 0d 2e 21 11 22 12 23 13 24 14 25 15 a0 ee 00"},
    };
    for (const auto& c : cases) {
        uint8_t cdb[16];
        std::memset(cdb, 0xCC, sizeof cdb);
        kplatform::encodeAtaPassThrough16(c.form, all, cdb);
        EXPECT_EQ(std::vector<uint8_t>(cdb, cdb + 16), ptest::bytes(c.cdb)) << c.what;
    }
}

// The CDBs the real kernel accepted in the VM are the ones the builder makes.
TEST(SatCdb, MatchesWhatTheKernelAccepted) {
    struct Recorded {
        const char* name;
        int direction;
        bool dma;
        uint32_t len;
        atf tf;
    };
    const Recorded cases[] = {
        {"identify", 0, false, 512, tf28(0xEC, 0, 1, 0, 0, 0, 0)},
        {"write_sectors", 1, false, 4096, tf28(0x30, 0, 8, 0, 0, 0, 0x40)},
        {"read_native_max_ext", 0, false, 0, tf48(0x27, {}, {}, 0x40)},
        {"dsm_trim", 1, true, 512, tf48(0x06, {1, 1, 0, 0, 0}, {}, 0x40)},
    };
    for (const Recorded& r : cases) {
        const ptest::RecordedExchange ex = ptest::loadRecorded(r.name);
        ASSERT_TRUE(ex.loaded) << r.name;
        ASSERT_EQ(ex.errnoValue, 0) << r.name;
        uint8_t cdb[16];
        buildAtaPassThrough16(r.direction, r.dma, r.len, r.tf, cdb);
        EXPECT_EQ(std::vector<uint8_t>(cdb, cdb + 16), ex.cdb) << r.name;
    }
}

TEST(SatCdb, TransferBytesAreWholeBlocks) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0}, {1, 512}, {100, 512}, {512, 512}, {513, 1024}, {65536, 65536}, {0xFFFFFE00u, 0xFFFFFE00u},
        {0xFFFFFE01u, 0},  // no whole number of blocks fits: the caller refuses it
    };
    for (const auto& [len, wire] : cases) EXPECT_EQ(kplatform::satTransferBytes(len), wire) << len;
}

}  // namespace
