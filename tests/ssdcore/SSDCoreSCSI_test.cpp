// The SCSI command set against simulated drives behind the maker's bridges and a plain
// SCSI disk: the CDB each drive received (with direction, length and time-out), what
// came back, the bridge addressing of SMART logs, the INQUIRY fallback of IDENTIFY,
// and the argument checks and log lines.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cmdsets_fixture.h"
#include "ssdcore/SSDCoreSCSI.h"
#include "ssdcore/SSDStatus.h"

using cmdtest::captureLog;
using cmdtest::logged;
using kplatform::DataDir;

namespace {

// Each test opens a simulated drive, calls one SSDCoreSCSI operation, and then compares the return
// code with what the simulator traced, what landed in the buffers and what the log callback
// captured. This JSON describes the drives: their bus, their family, and for some a list of faults
// that make chosen commands fail with given sense data. Trace and log are kept between calls, so
// the larger tables clear them before a row whose commands or lines they examine. Drive state also
// lasts through a test, which makes the order of calls matter, as in set password, prepare, erase.
const char* kFleet = R"({"timeScale": 0.001, "drives": [
  {"path": "/dev/sda", "bus": "sas-bridge", "family": "sarvenal", "variant": "R", "security": {"eraseTime": 1}},
  {"path": "/dev/sdb", "bus": "pcie-bridge", "family": "qx2"},
  {"path": "/dev/sdc", "bus": "pcie-bridge", "family": "sf2"},
  {"path": "/dev/sdd", "bus": "usb", "model": "USB Flash", "serial": "USB0011223344",
   "bridge": {"vendor": "PAVONA", "product": "USB FLASH DRIVE1", "revision": "1.00"}},
  {"path": "/dev/sde", "bus": "pcie-bridge", "family": "qx3",
   "faults": [{"match": {"command": "0xEC"}, "times": "always", "sense": {"key": 0, "asc": 0, "ascq": 0}}]},
  {"path": "/dev/sdf", "bus": "usb",
   "faults": [{"match": {"cdb0": "0x12"}, "skip": 1, "sense": {"key": 5, "asc": "0x24", "ascq": 0}}]},
  {"path": "/dev/sdg", "bus": "usb",
   "faults": [{"match": {"cdb0": "0x12"}, "sense": {"key": 2, "asc": "0x04", "ascq": 0}}]},
  {"path": "/dev/sdh", "bus": "pcie-bridge", "family": "sarvenal", "variant": "R",
   "faults": [{"times": "always", "sense": {"key": 4, "asc": "0x44", "ascq": 0}}]}
]})";

using Cdb = std::vector<uint8_t>;

// The tables leave off trailing zeros, so n carries the real CDB length: "12 00 00 00 60" with n =
// 16 stands for an INQUIRY sent in a 16-byte CDB.
Cdb hex(const char* text, size_t n) { return cmdtest::hexBytes(text, n); }
std::string dump(const Cdb& c) { return cmdtest::hexDump(c.data(), c.size()); }

// Takes exactly n bytes, because INQUIRY and log fields are fixed-width and have no terminator;
// embedded NULs and padding stay in the result and count in comparisons.
std::string text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// An ATA string field, first character of each word in the high byte.
std::string ataString(const IdentifyData& id, int firstWord, int words) {
    // IDENTIFY words are little-endian, so the high byte of word w is at 2 * w + 1. For word 27
    // the first character is byte 55 and the second byte 54. The result always has 2 * words
    // characters, with padding untrimmed, so expected strings must spell out their spaces and
    // NULs.
    std::string s;
    for (int w = firstWord; w < firstWord + words; ++w) {
        s += static_cast<char>(id.bytes[2 * w + 1]);
        s += static_cast<char>(id.bytes[2 * w]);
    }
    return s;
}

// An empty range counts as zero.
bool allZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Builds the 512-byte data block of the ATA security commands, with the password from byte 2 and
// no terminator copied. The password field is 32 bytes, so longer text would run into the bytes
// behind it. A null password leaves the field zero, which lets a test see whether the call filled
// it in itself.
std::vector<uint8_t> securityBlock(const char* password) {
    std::vector<uint8_t> b(512, 0);
    b[0] = 0x01;  // master password
    if (password) std::memcpy(b.data() + 2, password, std::strlen(password));
    return b;
}

class ScsiCommands : public cmdtest::SimFleetTest {
protected:
    // Installs the fleet before each test, so passwords, firmware and SCT keys written by one test
    // do not carry over into the next. The base fixture supplies open, sgIo and sim.
    void SetUp() override { useFleet(kFleet); }
};

// The same drives behind bridges that take the length from the buffer (false) and
// behind strict SATLs that take it from the CDB and refuse a CDB that does not name the
// buffer (true).
class ScsiCommandsBySatl : public cmdtest::SimFleetTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        std::string fleet = kFleet;
        // Position 1 is just behind the opening brace, so the text becomes {"strictSat": true,
        // "timeScale": ... and the trailing comma is needed to keep it valid JSON.
        if (GetParam()) fleet.insert(1, R"("strictSat": true, )");
        useFleet(fleet);
    }
};

}  // namespace

// Bool() runs every TEST_P of the class twice, and the lambda turns the parameter into a readable
// suffix, Bridge for false and Strict for true.
INSTANTIATE_TEST_SUITE_P(Satl, ScsiCommandsBySatl, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Strict" : "Bridge"; });

TEST_P(ScsiCommandsBySatl, EveryOperationReachesTheDriveAsItsCdb) {
    PlatformDevice* sda = open("/dev/sda");
    PlatformDevice* sdb = open("/dev/sdb");
    PlatformDevice* sdc = open("/dev/sdc");
    ASSERT_TRUE(sda && sdb && sdc);

    uint8_t buf[4096];
    IdentifyData id{};
    InquiryData inq{};
    uint8_t rev[128];
    std::vector<uint8_t> image(4 * 512, 0x3C);
    const uint8_t torrand2Magic[4] = {0x3C, 0x54, 0x6E, 0x92};
    std::memcpy(image.data(), torrand2Magic, 4);
    std::vector<uint8_t> segment(256 * 512, 0x3C);
    std::memcpy(segment.data(), torrand2Magic, 4);
    std::vector<uint8_t> setPw = securityBlock("cmdsets-master");
    std::vector<uint8_t> erase = securityBlock(nullptr);
    const uint8_t password[32] = "cmdsets-master";
    IdentifyData eraseId{};
    eraseId.bytes[178] = 1;  // word 89: 2 minutes -> 420 s
    std::vector<uint8_t> keySector(512, 0);
    keySector[1] = 0xC0;  // SCT action C000h: diagnostic information
    const uint8_t bridgeV1[9] = {3, 1, 0};
    const uint8_t bridgeV2[9] = {3, 2, 0};
    // PCIe bridge BIOS image: 256 blocks, version 2.3.4 in the low nibbles of bytes 6, 8, 10.
    std::vector<uint8_t> bios(0x20000, 0);
    bios[6] = 2, bios[8] = 3, bios[10] = 4;
    bios[34] = 0x2B, bios[35] = 0x1A;
    // SAS bridge firmware: revision characters at 9-11.
    std::vector<uint8_t> zelto(512, 0);
    std::memcpy(zelto.data() + 9, "2C7", 3);

    struct Row {
        const char* name;
        const char* path;
        std::function<int()> call;
        int status;
        const char* cdb;
        uint8_t cdbLen;
        DataDir dir;
        uint32_t length;
        uint32_t timeoutMs;
        std::function<void()> check;  // what came back
    };
    constexpr DataDir IN = DataDir::FromDevice, OUT = DataDir::ToDevice, NONE = DataDir::None;
    const Row rows[] = {
        //                                                                 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E
        {"GetIdentifyInfo", "/dev/sda", [&] { return SSDCoreSCSI::GetIdentifyInfo(sda, &id, captureLog); }, 0,
         "85 08 0E 00 00 00 01 00 00 00 00 00 00 00 EC", 16, IN, 512, 20000,
         [&] { EXPECT_EQ(ataString(id, 27, 8), "KRV SSD Sarvenal"); }},
        {"GetInquiryData", "/dev/sda", [&] { return SSDCoreSCSI::GetInquiryData(sda, &inq, captureLog); }, 0,
         "12 00 00 00 60", 16, IN, 96, 20000, [&] { EXPECT_EQ(text(inq.bytes + 8, 8), "KRV     "); }},
        {"GetVPDData", "/dev/sda", [&] { return SSDCoreSCSI::GetVPDData(sda, 0x80, buf, captureLog); }, 0,
         "12 01 80 00 60", 16, IN, 96, 20000, [&] { EXPECT_EQ(buf[1], 0x80); EXPECT_EQ(buf[3], 20); }},
        {"DownloadMicrocode", "/dev/sda",
         [&] { return SSDCoreSCSI::DownloadMicrocode(sda, image.data(), 4, 0, true, 0xF1, captureLog); }, 0,
         "85 0B 06 00 F1 00 04 00 00 00 00 00 00 00 92", 16, OUT, 2048, 100000, nullptr},
        // 256 blocks: Count 7:0 0 and LBA 7:0 1 for the drive, Count 15:8 1 for the SATL.
        {"DownloadMicrocode of 256 blocks", "/dev/sda",
         [&] { return SSDCoreSCSI::DownloadMicrocode(sda, segment.data(), 256, 0, false, 0xF1, captureLog); }, 0,
         "85 0B 06 00 F1 01 00 00 01 00 00 00 00 00 92", 16, OUT, 256 * 512, 100000, nullptr},
        {"ResetDevice", "/dev/sda", [&] { return SSDCoreSCSI::ResetDevice(sda, captureLog); }, 0,
         "85 06 00 00 00 00 00 00 00 00 00 00 00 00 08", 16, NONE, 0, 60000, nullptr},
        {"SecuritySetPassword", "/dev/sda",
         [&] { return SSDCoreSCSI::SecuritySetPassword(sda, setPw.data(), captureLog); }, 0,
         "85 0A 06 00 00 00 01 00 00 00 00 00 00 00 F1", 16, OUT, 512, 20000, nullptr},
        {"SecureErasePrep", "/dev/sda", [&] { return SSDCoreSCSI::SecureErasePrep(sda, captureLog); }, 0,
         "85 06 00 00 00 00 00 00 00 00 00 00 00 00 F3", 16, NONE, 0, 20000, nullptr},
        {"SecureEraseUnit", "/dev/sda",
         [&] { return SSDCoreSCSI::SecureEraseUnit(sda, erase.data(), &eraseId, password, captureLog); }, 0,
         "85 0A 06 00 00 00 01 00 00 00 00 00 00 00 F4", 16, OUT, 512, 420000,
         [&] { EXPECT_EQ(text(erase.data() + 2, 14), "cmdsets-master"); }},
        // The drive wants its 512-byte block and aborts both; the bridge reports ABORTED COMMAND.
        {"SecuritySetPassword without block", "/dev/sda",
         [&] { return SSDCoreSCSI::SecuritySetPassword(sda, nullptr, captureLog); }, STATUS_SCSI_CHECK_CONDITION,
         "85 06 00 00 00 00 00 00 00 00 00 00 00 00 F1", 16, NONE, 0, 20000, nullptr},
        {"SecureEraseUnit without block", "/dev/sda",
         [&] { return SSDCoreSCSI::SecureEraseUnit(sda, nullptr, &eraseId, password, captureLog); },
         STATUS_SCSI_CHECK_CONDITION, "85 06 00 00 00 00 01 00 00 00 00 00 00 00 F4", 16, NONE, 0, 420000, nullptr},
        {"SecureUnlockTorrand", "/dev/sda", [&] { return SSDCoreSCSI::SecureUnlockTorrand(sda, captureLog); }, 0,
         "85 06 00 00 03 00 01 00 00 00 00 00 00 00 FE", 16, NONE, 0, 20000, nullptr},
        {"GetTorrandRevision", "/dev/sda", [&] { return SSDCoreSCSI::GetTorrandRevision(sda, rev, captureLog); }, 0,
         "85 08 0E 00 04 00 01 00 00 00 00 00 00 00 FE", 16, IN, 512, 50000,
         [&] { EXPECT_EQ(text(rev, 5), "R3R10"); }},
        {"EnableSarvenal3RErrorInjection", "/dev/sda",
         [&] { return SSDCoreSCSI::EnableSarvenal3RErrorInjection(sda, 0x5A, 0x11223344, captureLog); }, 0,
         "85 07 00 5A 06 00 00 11 44 00 33 00 22 00 FE", 16, NONE, 0, 20000, nullptr},
        {"GetEncodedSarvenal3RLog", "/dev/sda",
         [&] { return SSDCoreSCSI::GetEncodedSarvenal3RLog(sda, 3, buf, 1024, captureLog); }, 0,
         "85 08 0E 00 05 00 02 00 03 00 00 00 00 00 FE", 16, IN, 1024, 5000,
         [&] { EXPECT_EQ(buf[1], static_cast<uint8_t>(3 * 17 + 29 + 3)); }},
        {"RunSarvenal3RSupercapacitorTest", "/dev/sda",
         [&] { return SSDCoreSCSI::RunSarvenal3RSupercapacitorTest(sda, buf, captureLog); }, 0,
         "85 08 0E 00 07 00 01 00 00 00 00 00 00 00 FE", 16, IN, 512, 20000, [&] { EXPECT_EQ(buf[0], 1); }},
        {"SetSarvenal3RDriveActivitySignalPolarity", "/dev/sda",
         [&] { return SSDCoreSCSI::SetSarvenal3RDriveActivitySignalPolarity(sda, 1, captureLog); }, 0,
         "85 06 00 00 C3 00 00 00 01 00 00 00 00 00 B0", 16, NONE, 0, 20000, nullptr},
        {"SetSarvenal3RSetSataSpeed", "/dev/sda",
         [&] { return SSDCoreSCSI::SetSarvenal3RSetSataSpeed(sda, 2, captureLog); }, 0,
         "85 06 00 00 C4 00 00 00 02 00 00 00 00 00 B0", 16, NONE, 0, 20000, nullptr},
        {"GPLReadLogExt", "/dev/sda", [&] { return SSDCoreSCSI::GPLReadLogExt(sda, 0x00, 0, buf, 512, captureLog); },
         0, "85 09 0E 00 00 00 01 00 00 00 00 00 00 00 2F", 16, IN, 512, 10000, [&] { EXPECT_EQ(buf[0], 1); }},
        // Count truncates to one page: that page moves, the rest of the 1000 bytes stays zero.
        {"GPLReadLogExt of part of a page", "/dev/sda",
         [&] { return SSDCoreSCSI::GPLReadLogExt(sda, 0x00, 0, buf, 1000, captureLog); }, 0,
         "85 09 0E 00 00 00 01 00 00 00 00 00 00 00 2F", 16, IN, 512, 10000,
         [&] {
             EXPECT_EQ(buf[0], 1);
             EXPECT_EQ(buf[999], 0);
             EXPECT_EQ(buf[1000], 0xEE);
         }},
        {"SMARTEnable", "/dev/sda", [&] { return SSDCoreSCSI::SMARTEnable(sda, captureLog); }, 0,
         "85 06 00 00 D8 00 00 00 00 00 4F 00 C2 00 B0", 16, NONE, 0, 20000, nullptr},
        {"SMARTReadAttributes", "/dev/sda", [&] { return SSDCoreSCSI::SMARTReadAttributes(sda, buf, captureLog); },
         0, "85 08 0E 00 D0 00 01 00 00 00 4F 00 C2 00 B0", 16, IN, 512, 20000, [&] { EXPECT_EQ(buf[0], 0x10); }},
        {"SMARTReadThresholds", "/dev/sda", [&] { return SSDCoreSCSI::SMARTReadThresholds(sda, buf, captureLog); },
         0, "85 08 0E 00 D1 00 01 00 00 00 4F 00 C2 00 B0", 16, IN, 512, 20000, nullptr},
        {"dlZeltoFW", "/dev/sda", [&] { return SSDCoreSCSI::dlZeltoFW(sda, zelto.data(), 512, 0, captureLog); }, 0,
         "3B 07 0A 00 00 00 00 02 00 00", 10, OUT, 512, 20000,
         [&] {
             InquiryData after{};
             EXPECT_EQ(SSDCoreSCSI::GetInquiryData(sda, &after, nullptr), 0);
             EXPECT_EQ(text(after.bytes + 45, 3), "2C7");  // the bridge runs the new firmware
         }},
        {"ReadVelloranToolkitReport", "/dev/sdb",
         [&] { return SSDCoreSCSI::ReadVelloranToolkitReport(sdb, buf, captureLog); }, 0,
         "85 08 0E 00 01 00 06 00 00 00 00 00 00 00 FE", 16, IN, 3072, 20000,
         [&] { EXPECT_EQ(text(buf, 23), "VELLORAN TOOLKIT REPORT"); }},
        // 0x20000 bytes are 256 blocks: Count carries 0, byte 2 the bridge's blocks from Count.
        {"dlKRVBios", "/dev/sdb", [&] { return SSDCoreSCSI::dlKRVBios(sdb, bios.data(), 0x20000, 0x800, captureLog); },
         0, "85 0A 06 00 D6 00 00 00 AA 00 98 00 00 00 B0", 16, OUT, 0x20000, 20000, nullptr},
        {"getKRVBiosInfo", "/dev/sdb", [&] { return SSDCoreSCSI::getKRVBiosInfo(sdb, buf, captureLog); }, 0,
         "85 08 0E 00 D6 00 00 00 AA 00 E1 00 00 00 B0", 16, IN, 512, 20000,
         [&] {
             EXPECT_EQ(text(buf + 4, 3), "234");  // the version just written
             EXPECT_EQ(buf[184], 0xEE);           // the record is 184 bytes
         }},
        {"SMARTWriteLog", "/dev/sdc",
         [&] { return SSDCoreSCSI::SMARTWriteLog(sdc, nullptr, 0, 0xE0, keySector.data(), 512, captureLog); }, 0,
         "85 0A 06 00 D6 00 01 00 E0 00 4F 00 C2 00 B0", 16, OUT, 512, 15000, nullptr},
        {"SMARTReadLog", "/dev/sdc",
         [&] { return SSDCoreSCSI::SMARTReadLog(sdc, nullptr, 0, 0xE1, buf, 512, captureLog); }, 0,
         "85 08 0E 00 D5 00 01 00 E1 00 4F 00 C2 00 B0", 16, IN, 512, 10000,
         [&] { EXPECT_EQ(text(buf + 16, 9), "2B0206KRV"); }},
        {"GPLWriteLogExt", "/dev/sdc",
         [&] { return SSDCoreSCSI::GPLWriteLogExt(sdc, 0xE0, 0, keySector.data(), 512, captureLog); }, 0,
         "85 0B 06 00 00 00 01 00 E0 00 00 00 00 00 3F", 16, OUT, 512, 15000, nullptr},
        // Through the bridge to the drive on port 0; a read carries 0xD6 in byte 4.
        {"SMARTWriteLog, bridge chip", "/dev/sdc",
         [&] { return SSDCoreSCSI::SMARTWriteLog(sdc, bridgeV1, 0, 0xE0, keySector.data(), 512, captureLog); }, 0,
         "85 0A 06 D6 D6 00 01 E0 AA 4F C0 00 C2 00 B0", 16, OUT, 512, 15000, nullptr},
        {"SMARTReadLog, bridge chip", "/dev/sdc",
         [&] { return SSDCoreSCSI::SMARTReadLog(sdc, bridgeV1, 0, 0xE1, buf, 512, captureLog); }, 0,
         "85 08 0E D5 D6 00 01 E1 AA 4F C0 00 C2 00 B0", 16, IN, 512, 10000,
         [&] { EXPECT_EQ(text(buf + 16, 9), "2B0206KRV"); }},
        {"SMARTReadLog, other bridge version", "/dev/sdc",
         [&] { return SSDCoreSCSI::SMARTReadLog(sdc, bridgeV2, 0, 0x00, buf, 512, captureLog); }, 0,
         "85 08 0E 00 D5 00 01 00 00 00 4F 00 C2 00 B0", 16, IN, 512, 10000, [&] { EXPECT_EQ(buf[0], 1); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        sim->clearTrace(r.path);
        std::memset(buf, 0xEE, sizeof buf);
        EXPECT_EQ(r.call(), r.status);
        const auto sent = sgIo(r.path);
        ASSERT_GE(sent.size(), 1u);
        EXPECT_EQ(dump(sent[0].cdb), dump(hex(r.cdb, r.cdbLen)));
        EXPECT_EQ(sent[0].dir, r.dir);
        EXPECT_EQ(sent[0].length, r.length);
        EXPECT_EQ(sent[0].timeoutMs, r.timeoutMs);
        if (r.check) r.check();
        else EXPECT_EQ(sent.size(), 1u);
    }
}

// Follows the fallback from start to end: IDENTIFY is refused, then standard INQUIRY supplies
// vendor, product and revision, and VPD page 0x80 the serial number. GetIdentifyInfo places them
// where an ATA IDENTIFY block has its model, firmware and serial fields and returns 0, so a caller
// can read the block in the usual way.
TEST_F(ScsiCommands, IdentifyOfADriveWithoutAtaIsBuiltFromInquiry) {
    PlatformDevice* dev = open("/dev/sdd");
    ASSERT_TRUE(dev);
    IdentifyData id;
    // Filled with a non-zero value so that the zero words checked at the end must have been
    // cleared by the call.
    std::memset(id.bytes, 0xAA, sizeof id.bytes);
    EXPECT_EQ(SSDCoreSCSI::GetIdentifyInfo(dev, &id, captureLog), 0);

    const auto sent = sgIo("/dev/sdd");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].cdb[0], 0x85);
    EXPECT_NE(sent[0].status, 0);  // a plain SCSI disk knows no ATA PASS-THROUGH
    EXPECT_EQ(dump(sent[1].cdb), dump(hex("12 00 00 00 60", 16)));
    EXPECT_EQ(dump(sent[2].cdb), dump(hex("12 01 80 00 60", 16)));

    // Word 0 has this value in a block built from INQUIRY; the test of the all-zero answer expects
    // the same.
    EXPECT_EQ(id.word(0), 0xFFFF);
    // The model field has 40 characters: 8 of vendor, padded with spaces as INQUIRY delivers it,
    // 16 of product, and 16 left as NULs rather than spaces.
    EXPECT_EQ(ataString(id, 27, 20), std::string("PAVONA  USB FLASH DRIVE1") + std::string(16, '\0'));
    EXPECT_EQ(ataString(id, 23, 4), std::string("1.00") + std::string(4, '\0'));
    // The serial field is 20 characters wide, here 13 of serial number and 7 spaces.
    EXPECT_EQ(ataString(id, 10, 10), "USB0011223344       ");
    EXPECT_EQ(id.word(1), 0);
    // Byte 94 is word 47, the first behind the model field (27 + 20 words). Everything from there
    // on must be zero, so a caller finds no feature or capacity bits that the drive never
    // reported.
    EXPECT_TRUE(allZero(id.bytes + 94, sizeof id.bytes - 94));
    // The three entry lines show that the fallback goes through the public GetInquiryData and
    // GetVPDData and hands them the same log callback.
    EXPECT_TRUE(logged(3, "Entering SSDCoreSCSI::GetIdentifyInfo\n"));
    EXPECT_TRUE(logged(3, "Entering SSDCoreSCSI::GetInquiryData\n"));
    EXPECT_TRUE(logged(3, "Entering SSDCoreSCSI::GetVPDData\n"));
}

TEST_F(ScsiCommands, AllZeroIdentifyAnswerIsReplacedByTheInquiryBlock) {
    // The bridge completes IDENTIFY (CHECK CONDITION, NO SENSE) without moving data.
    PlatformDevice* dev = open("/dev/sde");
    ASSERT_TRUE(dev);
    IdentifyData id;
    EXPECT_EQ(SSDCoreSCSI::GetIdentifyInfo(dev, &id, captureLog), 0);
    const auto sent = sgIo("/dev/sde");
    ASSERT_EQ(sent.size(), 3u);
    // Confirms that the injected answer, and not a real IDENTIFY, was what the call had to deal
    // with; otherwise the test would prove nothing about the all-zero block.
    EXPECT_TRUE(sent[0].fault);
    // Byte 2 of an INQUIRY CDB is the page code.
    EXPECT_EQ(sent[2].cdb[2], 0x80);
    EXPECT_EQ(id.word(0), 0xFFFF);
    EXPECT_EQ(ataString(id, 27, 12), "KRV     KRV SSD Quill II");
}

// The fallback either yields a complete block or none. On the first drive the fault skips one
// INQUIRY, so the standard one succeeds and the VPD page fails as the third command. On the second
// the standard INQUIRY fails at once and the VPD page is not tried, which leaves two commands.
TEST_F(ScsiCommands, FailedInquiryOrVpdLeavesTheBlockZeroWithItsStatus) {
    struct Row {
        const char* path;
        size_t commands;
        const char* line;
    } rows[] = {
        {"/dev/sdf", 3, "scsi inquiry page 0x80 failed, status = 5\n"},  // VPD 0x80 refused
        {"/dev/sdg", 2, "scsi inquiry page 0x00 failed, status = 5\n"},  // INQUIRY refused
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path);
        PlatformDevice* dev = open(r.path);
        ASSERT_TRUE(dev);
        IdentifyData id;
        std::memset(id.bytes, 0xAA, sizeof id.bytes);
        EXPECT_EQ(SSDCoreSCSI::GetIdentifyInfo(dev, &id, captureLog), STATUS_SCSI_CHECK_CONDITION);
        // On the first drive vendor and product had already been read when the serial number
        // failed; they must not remain in the block either.
        EXPECT_TRUE(allZero(id.bytes, sizeof id.bytes));
        EXPECT_EQ(sgIo(r.path).size(), r.commands);
        EXPECT_TRUE(logged(0, "scsi inquiry failed, status = 5\n"));
        EXPECT_TRUE(logged(0, r.line));
    }
}

TEST_F(ScsiCommands, ArgumentErrorsSendNothing) {
    PlatformDevice* dev = open("/dev/sda");
    ASSERT_TRUE(dev);
    uint8_t buf[512];
    IdentifyData id;
    struct Row {
        std::function<int()> call;
        const char* line;  // logged at level 0
    } rows[] = {
        {[&] { return SSDCoreSCSI::GetIdentifyInfo(nullptr, &id, captureLog); },
         "SSDCoreSCSI::GetIdentifyInfo: null device pointer\n"},
        {[&] { return SSDCoreSCSI::GetIdentifyInfo(dev, nullptr, captureLog); },
         "SSDCoreSCSI::GetIdentifyInfo: invalid parameter, data NULL\n"},
        {[&] { return SSDCoreSCSI::GetInquiryData(dev, nullptr, captureLog); },
         "SSDCoreSCSI::GetInquiryData: invalid parameter, data NULL\n"},
        {[&] { return SSDCoreSCSI::SMARTReadLog(nullptr, nullptr, 0, 0, buf, 512, captureLog); },
         "SSDCoreSCSI::SMARTReadLog: null device pointer\n"},
        {[&] { return SSDCoreSCSI::SMARTReadLog(dev, nullptr, 0, 0, nullptr, 512, captureLog); },
         "SSDCoreSCSI::SMARTReadLog: invalid parameter, data NULL\n"},
        {[&] { return SSDCoreSCSI::SMARTWriteLog(nullptr, nullptr, 0, 0, buf, 512, captureLog); },
         "SSDCoreSCSI::SMARTWriteLog: null device pointer\n"},
        {[&] { return SSDCoreSCSI::SMARTWriteLog(dev, nullptr, 0, 0, nullptr, 512, captureLog); },
         "SSDCoreSCSI::SMARTWriteLog: invalid parameter, data NULL\n"},
        {[&] { return SSDCoreSCSI::GPLReadLogExt(nullptr, 0, 0, buf, 512, captureLog); },
         "SSDCoreSCSI::GPLReadLogExt: null device pointer\n"},
        {[&] { return SSDCoreSCSI::GPLWriteLogExt(dev, 0, 0, nullptr, 512, captureLog); },
         "SSDCoreSCSI::GPLWriteLogExt: invalid parameter, data NULL\n"},
        {[&] { return SSDCoreSCSI::DownloadMicrocode(dev, nullptr, 4, 0, false, 3, captureLog); },
         "SSDCoreSCSI::DownloadMicrocode: empty buffer\n"},
        {[&] { return SSDCoreSCSI::GetTorrandRevision(dev, nullptr, captureLog); },
         "SSDCoreSCSI::GetTorrandRevision: rev buffer cannot be NULL\n"},
        {[&] { return SSDCoreSCSI::GetEncodedSarvenal3RLog(dev, 0, nullptr, 512, captureLog); },
         "SSDCoreSCSI::GetEncodedSarvenal3RLog: invalid parameter, data NULL\n"},
        {[&] { return SSDCoreSCSI::ReadVelloranToolkitReport(dev, nullptr, captureLog); },
         "SSDCoreSCSI::ReadVelloranToolkitReport: invalid parameter, report NULL\n"},
        {[&] { return SSDCoreSCSI::SetSarvenal3RDriveActivitySignalPolarity(dev, 2, captureLog); },
         "SSDCoreSCSI::SetSarvenal3RDriveActivitySignalPolarity: bad polarity 2\n"},
        {[&] { return SSDCoreSCSI::getKRVBiosInfo(dev, nullptr, captureLog); },
         "SSDCoreSCSI::getKRVBiosInfo: invalid parameter, data NULL\n"},
        {[&] { return SSDCoreSCSI::dlKRVBios(dev, nullptr, 512, 0, captureLog); },
         "SSDCoreSCSI::dlKRVBios: invalid parameter, data NULL\n"},
        {[&] { return SSDCoreSCSI::dlZeltoFW(dev, buf, 0x1000000, 0, captureLog); },
         "SSDCoreSCSI::dlZeltoFW: invalid parameter, length or offset above 24 bits\n"},
        {[&] { return SSDCoreSCSI::dlZeltoFW(dev, buf, 512, 0x1000000, captureLog); },
         "SSDCoreSCSI::dlZeltoFW: invalid parameter, length or offset above 24 bits\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        cmdtest::clearLog();
        EXPECT_EQ(r.call(), STATUS_INVALID_PARAMETER);
        EXPECT_TRUE(logged(0, r.line));
    }
    EXPECT_TRUE(sgIo("/dev/sda").empty());
}

TEST_F(ScsiCommands, SecureEraseUnitTimeoutFollowsWord89) {
    PlatformDevice* dev = open("/dev/sda");
    ASSERT_TRUE(dev);
    struct Row {
        int word89;  // -1: no IDENTIFY data
        uint32_t timeoutMs;
        int level;
        const char* line;
    } rows[] = {
        {1, 420000, 3, "SSDCoreSCSI::SecureEraseUnit - Using timeout 420 seconds (7 min).\n"},
        {255, 30900000, 3, "SSDCoreSCSI::SecureEraseUnit - Using timeout 30900 seconds (515 min).\n"},
        {0, 1200000, 0, "SSDCoreSCSI::SecureEraseUnit - Using max timeout.\n"},
        {300, 1200000, 0, "SSDCoreSCSI::SecureEraseUnit - Using max timeout.\n"},
        {-1, 1200000, 0, "SSDCoreSCSI::SecureEraseUnit - Failed to get identify data. Using max timeout.\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.word89);
        IdentifyData id{};
        id.bytes[178] = static_cast<uint8_t>(r.word89);
        id.bytes[179] = static_cast<uint8_t>(r.word89 >> 8);
        std::vector<uint8_t> block = securityBlock("x");
        sim->clearTrace("/dev/sda");
        cmdtest::clearLog();
        // Without ERASE PREPARE the drive refuses at once (the bridge answers ABORTED
        // COMMAND); the time-out is what was asked for.
        EXPECT_EQ(SSDCoreSCSI::SecureEraseUnit(dev, block.data(), r.word89 < 0 ? nullptr : &id, nullptr, captureLog),
                  STATUS_SCSI_CHECK_CONDITION);
        const auto sent = sgIo("/dev/sda");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].timeoutMs, r.timeoutMs);
        EXPECT_TRUE(logged(r.level, r.line));
        EXPECT_TRUE(logged(3, "SSDCoreSCSI::SecureEraseUnit failed with status 5\n"));
    }
}

// What a failed read leaves behind differs by operation, and callers may depend on it:
// SMARTReadAttributes clears the full 512 bytes, getKRVBiosInfo clears its 184-byte record, and
// GetTorrandRevision does not touch the buffer.
TEST_F(ScsiCommands, FailedReadsLeaveZeroedBuffers) {
    PlatformDevice* usb = open("/dev/sdd");   // no ATA behind it
    PlatformDevice* sas = open("/dev/sda");   // no PCIe bridge to answer the BIOS read
    ASSERT_TRUE(usb && sas);

    uint8_t page[512];
    std::memset(page, 0xAA, sizeof page);
    EXPECT_EQ(SSDCoreSCSI::SMARTReadAttributes(usb, page, captureLog), STATUS_SCSI_CHECK_CONDITION);
    EXPECT_TRUE(allZero(page, sizeof page));
    EXPECT_TRUE(logged(0, "SCSI SMARTReadData: Failed to read SMART attributes\n"));

    std::memset(page, 0xAA, sizeof page);
    // The exact code is left open here; the test needs a failure and looks at the buffer.
    EXPECT_NE(SSDCoreSCSI::getKRVBiosInfo(sas, page, captureLog), 0);
    EXPECT_TRUE(allZero(page, 184));
    // The buffer behind the record belongs to the caller and keeps its content on failure as well.
    EXPECT_EQ(page[184], 0xAA);

    uint8_t rev[128];
    std::memset(rev, 0x5A, sizeof rev);
    EXPECT_EQ(SSDCoreSCSI::GetTorrandRevision(usb, rev, captureLog), STATUS_SCSI_CHECK_CONDITION);
    // ASSERT ends the test at the first changed byte instead of reporting up to 128 of them.
    for (uint8_t b : rev) ASSERT_EQ(b, 0x5A);
}

// SMART log lengths are rounded up to whole blocks, so 100 bytes become a count of 1 and a
// transfer of 512. This is the opposite of GPLReadLogExt, where 1000 bytes are cut down to one
// page. The caller's array has just 100 bytes, so the call must go through a full block of its own
// in both directions.
TEST_F(ScsiCommands, SmartLogOfPartOfABlockMovesTheWholeBlockItsCdbNames) {
    PlatformDevice* dev = open("/dev/sdc");
    ASSERT_TRUE(dev);
    // SCT key sector (action C000h) given as its first 100 bytes; the rest is zero.
    uint8_t key[100] = {};
    key[1] = 0xC0;
    EXPECT_EQ(SSDCoreSCSI::SMARTWriteLog(dev, nullptr, 0, 0xE0, key, sizeof key, captureLog), 0);
    uint8_t buf[512];
    std::memset(buf, 0xEE, sizeof buf);
    // Log 0xE1 returns the data selected by the key written to 0xE0, so the write has to come
    // first and has to succeed.
    EXPECT_EQ(SSDCoreSCSI::SMARTReadLog(dev, nullptr, 0, 0xE1, buf, 100, captureLog), 0);
    EXPECT_EQ(text(buf + 16, 9), "2B0206KRV");  // the drive took the key
    EXPECT_EQ(buf[100], 0xEE);                   // nothing past the length asked for

    const auto sent = sgIo("/dev/sdc");
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& t : sent) {
        // Byte 6 is the block count. It has to agree with the length below, or a bridge that
        // checks one against the other would refuse the command.
        EXPECT_EQ(t.cdb[6], 1);
        EXPECT_EQ(t.length, 512u);
    }
    ASSERT_EQ(sent[0].dataOut.size(), 512u);
    EXPECT_EQ(sent[0].dataOut[1], 0xC0);
    // The 512 - 100 = 412 bytes of padding must be zero, so that the drive does not receive stray
    // memory as part of the key sector.
    EXPECT_TRUE(allZero(sent[0].dataOut.data() + 100, 412));
}

TEST_F(ScsiCommands, EveryOperationLogsItsLinesAndPassesTheFailureThrough) {
    PlatformDevice* dev = open("/dev/sdh");  // the bridge fails every command
    ASSERT_TRUE(dev);
    uint8_t buf[4096] = {};
    IdentifyData eraseId{};
    eraseId.bytes[178] = 1;
    std::vector<uint8_t> block = securityBlock("x");
    const uint8_t bridgeV1[9] = {3, 1, 0};
    char chipLine[64];
    std::snprintf(chipLine, sizeof chipLine, "chip: %p; port: %x\n", static_cast<const void*>(bridgeV1), 2u);
    struct Line {
        int level;
        std::string text;
    };
    struct Row {
        const char* name;
        std::function<int()> call;
        std::vector<Line> lines;
    };
    const Row rows[] = {
        {"DownloadMicrocode", [&] { return SSDCoreSCSI::DownloadMicrocode(dev, buf, 1, 0, true, 3, captureLog); },
         {{3, "Entering SSDCoreSCSI::DownloadMicrocode\n"},
          {0, "scsi passthrough ata download microcode failed, status = 5\n"}}},
        {"ResetDevice", [&] { return SSDCoreSCSI::ResetDevice(dev, captureLog); },
         {{3, "Entering SSDCoreSCSI::ResetDevice \n"}, {0, "scsi reset device failed, status = 5\n"}}},
        {"SecuritySetPassword", [&] { return SSDCoreSCSI::SecuritySetPassword(dev, block.data(), captureLog); },
         {{3, "Entering SSDCoreSCSI::SecuritySetPassword\n"},
          {3, "SSDCoreSCSI::SecuritySetPassword failed with status 5\n"}}},
        {"SecureErasePrep", [&] { return SSDCoreSCSI::SecureErasePrep(dev, captureLog); },
         {{3, "Entering SSDCoreSCSI::prepareSecureErase\n"}, {3, "SSDCoreSCSI::SecureErasePrep failed with status 5\n"}}},
        {"SecureEraseUnit",
         [&] { return SSDCoreSCSI::SecureEraseUnit(dev, block.data(), &eraseId, nullptr, captureLog); },
         {{3, "Entering SSDCoreSCSI::SecureEraseUnit\n"}, {3, "SSDCoreSCSI::SecureEraseUnit failed with status 5\n"}}},
        {"SecureUnlockTorrand", [&] { return SSDCoreSCSI::SecureUnlockTorrand(dev, captureLog); },
         {{3, "Entering SSDCoreSCSI::SecureUnlockTorrand\n"},
          {3, "SSDCoreSCSI::SecureUnlockTorrand failed with status 5\n"}}},
        {"GetTorrandRevision", [&] { return SSDCoreSCSI::GetTorrandRevision(dev, buf, captureLog); },
         {{3, "Entering SSDCoreSCSI::GetTorrandRevision\n"}}},
        {"EnableSarvenal3RErrorInjection",
         [&] { return SSDCoreSCSI::EnableSarvenal3RErrorInjection(dev, 1, 2, captureLog); },
         {{0, "SSDCoreSCSI::EnableSarvenal3RErrorInjection: failed platform_do_scsi_cmd, status = 5\n"}}},
        {"GetEncodedSarvenal3RLog", [&] { return SSDCoreSCSI::GetEncodedSarvenal3RLog(dev, 4, buf, 512, captureLog); },
         {{3, "skip: 4\n"}, {0, "SSDCoreSCSI::GetEncodedSarvenal3RLog: failed platform_do_scsi_cmd, status = 5\n"}}},
        {"ReadVelloranToolkitReport", [&] { return SSDCoreSCSI::ReadVelloranToolkitReport(dev, buf, captureLog); },
         {{0, "SSDCoreSCSI::ReadVelloranToolkitReport: failed platform_do_scsi_cmd, status = 5\n"}}},
        {"RunSarvenal3RSupercapacitorTest",
         [&] { return SSDCoreSCSI::RunSarvenal3RSupercapacitorTest(dev, buf, captureLog); },
         {{0, "SSDCoreSCSI::RunSarvenal3RSupercapacitorTest: failed platform_do_scsi_cmd, status = 5\n"}}},
        {"SetSarvenal3RDriveActivitySignalPolarity",
         [&] { return SSDCoreSCSI::SetSarvenal3RDriveActivitySignalPolarity(dev, 1, captureLog); },
         {{0, "SSDCoreSCSI::SetSarvenal3RDriveActivitySignalPolarity: Failed to set polarity, status = 5\n"}}},
        {"SetSarvenal3RSetSataSpeed", [&] { return SSDCoreSCSI::SetSarvenal3RSetSataSpeed(dev, 2, captureLog); },
         {{0, "SSDCoreSCSI::SetSarvenal3RSetSataSpeed: Failed to set speed, status = 5\n"}}},
        {"SMARTWriteLog", [&] { return SSDCoreSCSI::SMARTWriteLog(dev, bridgeV1, 2, 0xE0, buf, 512, captureLog); },
         {{3, "Entering SSDCoreSCSI::SMARTWriteLog\n"}, {3, chipLine},
          {0, "\nSSDCoreSCSI::SMARTWriteLog failed platform_do_ata_cmd, status = 5\n"}}},
        {"SMARTReadLog", [&] { return SSDCoreSCSI::SMARTReadLog(dev, bridgeV1, 2, 0xE1, buf, 512, captureLog); },
         {{3, "Entering SSDCoreSCSI::SMARTReadLog\n"}, {3, chipLine},
          {0, "\nSSDCoreSCSI::SMARTReadLog failed, status = 5\n"}}},
        {"GPLWriteLogExt", [&] { return SSDCoreSCSI::GPLWriteLogExt(dev, 0xE0, 0, buf, 512, captureLog); },
         {{3, "Entering SSDCoreSCSI::GPLWriteLogExt\n"},
          {0, "\nSSDCoreSCSI::GPLWriteLogExt failed platform_do_ata_cmd, status = 5\n"}}},
        {"GPLReadLogExt", [&] { return SSDCoreSCSI::GPLReadLogExt(dev, 0, 0, buf, 512, captureLog); },
         {{3, "Entering SSDCoreSCSI::GPLReadLogExt\n"}, {0, "\nSSDCoreSCSI::GPLReadLogExt failed, status = 5\n"}}},
        {"dlKRVBios", [&] { return SSDCoreSCSI::dlKRVBios(dev, buf, 1024, 2048, captureLog); },
         {{3, "SSDCoreSCSI::dlKRVBios byte count: 1024, offset: 2048\n"},
          {3, "SSDCoreSCSI::dlKRVBios - create cdb and data buffer\n"}, {3, "SSDCoreSCSI::dlKRVBios - set cdb params\n"},
          {3, "SSDCoreSCSI::dlKRVBios - call platform_do_scsi_cmd\n"}}},
        {"getKRVBiosInfo", [&] { return SSDCoreSCSI::getKRVBiosInfo(dev, buf, captureLog); },
         {{3, "SSDCoreSCSI::getKRVBiosInfo - data size: 512\n"},
          {3, "SSDCoreSCSI::getKRVBiosInfo - create cdb and data buffer\n"},
          {3, "SSDCoreSCSI::getKRVBiosInfo - set cdb params\n"},
          {3, "SSDCoreSCSI::getKRVBiosInfo - call platform_do_scsi_cmd\n"}}},
        {"dlZeltoFW", [&] { return SSDCoreSCSI::dlZeltoFW(dev, buf, 512, 1536, captureLog); },
         {{3, "Entering SSDCoreSCSI::dlZeltoFW. Data length: 512, offset: 1536\n"},
          {3, "SSDCoreSCSI::dlZeltoFW - create cdb and data buffer\n"}, {3, "SSDCoreSCSI::dlZeltoFW - set cdb params\n"},
          {3, "SSDCoreSCSI::dlZeltoFW - call platform_do_scsi_cmd\n"}}},
        {"SMARTEnable", [&] { return SSDCoreSCSI::SMARTEnable(dev, captureLog); },
         {{0, "SCSI SMARTReadData: Failed to enable SMART\n"}}},
        {"SMARTReadThresholds", [&] { return SSDCoreSCSI::SMARTReadThresholds(dev, buf, captureLog); },
         {{0, "SCSI SMARTReadData: Failed to read SMART thresholds\n"}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        cmdtest::clearLog();
        sim->clearTrace("/dev/sdh");
        EXPECT_EQ(r.call(), STATUS_SCSI_CHECK_CONDITION);
        EXPECT_EQ(sgIo("/dev/sdh").size(), 1u);
        for (const Line& l : r.lines) EXPECT_TRUE(logged(l.level, l.text)) << l.level << " " << l.text;
    }
}
