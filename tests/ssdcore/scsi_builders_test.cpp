// CDBs of the SCSI command set against the CDB tables, the bridge rewrite of SMART log
// CDBs, and the IDENTIFY block built from INQUIRY data.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmdsets_fixture.h"
#include "ssdcore/scsi_builders.h"

using kscsi::ScsiCommand;

namespace {

using Cdb = std::array<uint8_t, 16>;

// Missing trailing bytes are zero.
Cdb hex(const char* text) {
    Cdb out{};
    const std::vector<uint8_t> v = cmdtest::hexBytes(text, out.size());
    std::memcpy(out.data(), v.data(), out.size());
    return out;
}

Cdb bytesOf(const ScsiCommand& c) {
    Cdb out;
    std::memcpy(out.data(), c.cdb, out.size());
    return out;
}

std::string dump(const Cdb& c) { return cmdtest::hexDump(c.data(), c.size()); }

// An ATA string field of an IDENTIFY block, first character of each word in the high byte.
std::string ataString(const IdentifyData& id, int firstWord, int words) {
    std::string s;
    for (int w = firstWord; w < firstWord + words; ++w) {
        s += static_cast<char>(id.bytes[2 * w + 1]);
        s += static_cast<char>(id.bytes[2 * w]);
    }
    return s;
}

void putText(uint8_t* dst, const char* text) { std::memcpy(dst, text, std::strlen(text)); }

}  // namespace

TEST(ScsiBuilders, EveryCommandMatchesItsCdbTable) {
    constexpr int R = PLATFORM_DIR_READ, W = PLATFORM_DIR_WRITE;
    struct Row {
        const char* name;
        ScsiCommand got;
        const char* cdb;
        uint8_t cdbLen;
        int dir;
        uint32_t length;
        uint32_t timeout;
    } rows[] = {
        //                                                      0  1  2  3  4  5  6  7  8  9  A  B  C  D  E
        {"IDENTIFY", kscsi::identifyDevice(), "85 08 0E 00 00 00 01 00 00 00 00 00 00 00 EC", 16, R, 512, 20},
        // The block count's high byte in LBA 7:0 for the drive and in Count 15:8 for the SATL.
        {"DOWNLOAD MICROCODE", kscsi::downloadMicrocode(0x0140, 0x0203, 0x0E),
         "85 0B 06 00 0E 01 40 00 01 00 03 00 02 00 92", 16, W, 0x140 * 512, 100},
        {"DEVICE RESET", kscsi::deviceReset(), "85 06 00 00 00 00 00 00 00 00 00 00 00 00 08", 16, W, 0, 60},
        {"SET PASSWORD with block", kscsi::securitySetPassword(true),
         "85 0A 06 00 00 00 01 00 00 00 00 00 00 00 F1", 16, W, 512, 20},
        {"SET PASSWORD without block", kscsi::securitySetPassword(false),
         "85 06 00 00 00 00 00 00 00 00 00 00 00 00 F1", 16, W, 0, 20},
        {"ERASE PREPARE", kscsi::securityErasePrepare(), "85 06 00 00 00 00 00 00 00 00 00 00 00 00 F3", 16, W, 0, 20},
        {"ERASE UNIT with block", kscsi::securityEraseUnit(true, 30900),
         "85 0A 06 00 00 00 01 00 00 00 00 00 00 00 F4", 16, W, 512, 30900},
        {"ERASE UNIT without block", kscsi::securityEraseUnit(false, 1200),
         "85 06 00 00 00 00 01 00 00 00 00 00 00 00 F4", 16, W, 0, 1200},
        {"Torrand unlock", kscsi::torrandUnlock(), "85 06 00 00 03 00 01 00 00 00 00 00 00 00 FE", 16, W, 0, 20},
        {"Torrand revision", kscsi::torrandRevision(), "85 08 0E 00 04 00 01 00 00 00 00 00 00 00 FE", 16, R, 512, 50},
        {"Sarvenal error injection", kscsi::sarvenalErrorInjection(0x5A, 0x11223344),
         "85 07 00 5A 06 00 00 11 44 00 33 00 22 00 FE", 16, W, 0, 20},
        {"Sarvenal encoded log", kscsi::sarvenalEncodedLog(9, 4096 + 511),
         "85 08 0E 00 05 00 08 00 09 00 00 00 00 00 FE", 16, R, 4096, 5},
        {"Velloran report", kscsi::velloranToolkitReport(), "85 08 0E 00 01 00 06 00 00 00 00 00 00 00 FE", 16, R,
         3072, 20},
        {"Sarvenal supercap test", kscsi::sarvenalSupercapTest(), "85 08 0E 00 07 00 01 00 00 00 00 00 00 00 FE", 16,
         R, 512, 20},
        {"Sarvenal activity polarity", kscsi::sarvenalActivityPolarity(1),
         "85 06 00 00 C3 00 00 00 01 00 00 00 00 00 B0", 16, R, 0, 20},
        {"Sarvenal SATA speed", kscsi::sarvenalSataSpeed(3), "85 06 00 00 C4 00 00 00 03 00 00 00 00 00 B0", 16, R, 0,
         20},
        {"SMART WRITE LOG", kscsi::smartWriteLog(0xE0, 1024), "85 0A 06 00 D6 00 02 00 E0 00 4F 00 C2 00 B0", 16, W,
         1024, 15},
        {"SMART READ LOG", kscsi::smartReadLog(0xE1, 513), "85 08 0E 00 D5 00 02 00 E1 00 4F 00 C2 00 B0", 16, R, 1024,
         10},
        // Page 7:0 in LBA 15:8 (byte 10), page 15:8 in LBA 39:32 (byte 9), ACS-2 7.23.
        {"WRITE LOG EXT", kscsi::writeLogExt(0xA0, 0x0201, 1024), "85 0B 06 00 00 00 02 00 A0 02 01 00 00 00 3F", 16,
         W, 1024, 15},
        {"READ LOG EXT", kscsi::readLogExt(0x10, 0x1234, 1536), "85 09 0E 00 00 00 03 00 10 12 34 00 00 00 2F", 16, R,
         1536, 10},
        {"READ LOG EXT of part of a page", kscsi::readLogExt(0x10, 0, 1000),
         "85 09 0E 00 00 00 01 00 10 00 00 00 00 00 2F", 16, R, 512, 10},
        // The bridge's own commands keep its bytes: blocks from Count in byte 2 even where
        // Count (0 for 256 blocks, 0 for the information) does not hold the transfer.
        {"KRV BIOS write", kscsi::krvBiosWrite(0x1000), "85 0A 06 00 D6 00 08 00 AA 00 98 00 00 00 B0", 16, W, 0x1000,
         20},
        {"KRV BIOS write of 256 blocks", kscsi::krvBiosWrite(0x20000), "85 0A 06 00 D6 00 00 00 AA 00 98 00 00 00 B0",
         16, W, 0x20000, 20},
        {"KRV BIOS write of part of a block", kscsi::krvBiosWrite(0x1000 + 100),
         "85 0A 06 00 D6 00 08 00 AA 00 98 00 00 00 B0", 16, W, 0x1000 + 100, 20},
        {"KRV BIOS info", kscsi::krvBiosInfo(), "85 08 0E 00 D6 00 00 00 AA 00 E1 00 00 00 B0", 16, R, 512, 20},
        {"SMART ENABLE", kscsi::smartEnable(), "85 06 00 00 D8 00 00 00 00 00 4F 00 C2 00 B0", 16, R, 0, 20},
        {"SMART READ DATA", kscsi::smartReadAttributes(), "85 08 0E 00 D0 00 01 00 00 00 4F 00 C2 00 B0", 16, R, 512,
         20},
        {"SMART READ THRESHOLDS", kscsi::smartReadThresholds(), "85 08 0E 00 D1 00 01 00 00 00 4F 00 C2 00 B0", 16, R,
         512, 20},
        {"INQUIRY", kscsi::inquiry(), "12 00 00 00 60 00", 16, R, 96, 20},
        {"INQUIRY VPD 0x80", kscsi::inquiryVpd(0x80), "12 01 80 00 60 00", 16, R, 96, 20},
        {"WRITE BUFFER (Zelto)", kscsi::zeltoWriteBuffer(0x012345, 0x0A0B0C), "3B 07 0A 0A 0B 0C 01 23 45 00", 10, W,
         0x012345, 20},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(dump(bytesOf(r.got)), dump(hex(r.cdb)));
        EXPECT_EQ(r.got.cdbLen, r.cdbLen);
        EXPECT_EQ(r.got.direction, r.dir);
        EXPECT_EQ(r.got.length, r.length);
        EXPECT_EQ(r.got.timeout, r.timeout);
    }
}

TEST(ScsiBuilders, LengthsInCountByte) {
    // SMART logs round up, the extended logs and the BIOS write truncate, all to 8 bits.
    EXPECT_EQ(kscsi::smartReadLog(0, 0).cdb[6], 0);
    EXPECT_EQ(kscsi::smartReadLog(0, 512).cdb[6], 1);
    EXPECT_EQ(kscsi::smartWriteLog(0, 513).cdb[6], 2);
    EXPECT_EQ(kscsi::readLogExt(0, 0, 1023).cdb[6], 1);
    EXPECT_EQ(kscsi::writeLogExt(0, 0, 65535).cdb[6], 127);
    // 0x20000 bytes are 256 blocks: Count keeps the low eight bits, the transfer all of it.
    const ScsiCommand bios = kscsi::krvBiosWrite(0x20000);
    EXPECT_EQ(bios.cdb[6], 0);
    EXPECT_EQ(bios.length, 0x20000u);
    // DOWNLOAD MICROCODE of 0x100 blocks: 0 in Count (7:0), 1 in LBA (7:0) for the drive,
    // and 1 in Count (15:8), so that the 16-bit Count names the 256 blocks moved.
    const ScsiCommand dl = kscsi::downloadMicrocode(0x100, 0, 3);
    EXPECT_EQ(dl.cdb[6], 0);
    EXPECT_EQ(dl.cdb[8], 1);
    EXPECT_EQ(dl.cdb[5], 1);
    EXPECT_EQ(dl.cdb[2], kscsi::SAT_OUT_BLOCKS_FROM_COUNT);
    EXPECT_EQ(dl.length, 0x100u * 512);
}

TEST(ScsiBuilders, BridgeRewriteOfSmartLogCdbs) {
    const uint8_t bridgeV1[9] = {3, 1, 0};
    EXPECT_TRUE(kscsi::isRelayingBridge(bridgeV1));
    const uint8_t notRelaying[][9] = {{3, 2, 0}, {3, 1, 1}, {4, 1, 0}, {1, 1, 0}, {0}};
    for (const auto& chip : notRelaying) EXPECT_FALSE(kscsi::isRelayingBridge(chip)) << int(chip[0]) << "/" << int(chip[1]);
    EXPECT_FALSE(kscsi::isRelayingBridge(nullptr));

    ScsiCommand rd = kscsi::smartReadLog(0xE1, 512);
    kscsi::rewriteForBridge(rd.cdb, 2);
    // A read carries 0xD6 in Features (7:0): the bridge takes its own command there.
    EXPECT_EQ(dump(bytesOf(rd)), dump(hex("85 08 0E D5 D6 00 01 E1 AA 4F C0 02 C2 00 B0")));

    ScsiCommand wr = kscsi::smartWriteLog(0xE0, 1024);
    kscsi::rewriteForBridge(wr.cdb, 0);
    EXPECT_EQ(dump(bytesOf(wr)), dump(hex("85 0A 06 D6 D6 00 02 E0 AA 4F C0 00 C2 00 B0")));
}

TEST(ScsiBuilders, IdentifyFromInquiryPlacesStringsInAtaOrder) {
    InquiryData inq{};
    putText(inq.bytes + 8, "KRV     ");
    putText(inq.bytes + 16, "PAVONA SSD 480GB");  // all 16 characters
    putText(inq.bytes + 32, "1.02");
    uint8_t vpd[96] = {};
    vpd[1] = 0x80;
    vpd[3] = 12;
    putText(vpd + 4, "SN0123456789");

    IdentifyData id;
    std::memset(id.bytes, 0xEE, sizeof id.bytes);
    kscsi::identifyFromInquiry(inq, vpd, &id);

    EXPECT_EQ(id.word(0), 0xFFFF);
    EXPECT_EQ(ataString(id, 27, 20), std::string("KRV     PAVONA SSD 480GB") + std::string(16, '\0'));
    EXPECT_EQ(ataString(id, 23, 4), std::string("1.02") + std::string(4, '\0'));
    EXPECT_EQ(ataString(id, 10, 10), std::string("SN0123456789") + std::string(8, '\0'));
    // Everything outside word 0 and the three strings is zero.
    for (size_t i = 2; i < sizeof id.bytes; ++i) {
        if (i < 20 || (i >= 40 && i < 46) || i >= 94) {
            ASSERT_EQ(id.bytes[i], 0) << "byte " << i;
        }
    }
}

TEST(ScsiBuilders, IdentifyFromInquiryStopsAtNulAndKeepsSerialInItsField) {
    InquiryData inq{};
    putText(inq.bytes + 8, "AB");  // NUL after two characters, then stray text
    putText(inq.bytes + 11, "XYZ");
    putText(inq.bytes + 16, "MODEL");
    putText(inq.bytes + 32, "R1");
    uint8_t vpd[96] = {};
    vpd[3] = 40;  // longer than the 20-character serial field
    for (int i = 0; i < 40; ++i) vpd[4 + i] = static_cast<uint8_t>('A' + i % 26);

    IdentifyData id;
    kscsi::identifyFromInquiry(inq, vpd, &id);
    EXPECT_EQ(ataString(id, 27, 4), std::string("AB\0\0\0\0\0\0", 8));
    EXPECT_EQ(ataString(id, 31, 3), std::string("MODEL\0", 6));
    EXPECT_EQ(ataString(id, 23, 2), std::string("R1\0\0", 4));
    EXPECT_EQ(ataString(id, 10, 10), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(id.word(20), 0);  // nothing spilled past word 19
}
