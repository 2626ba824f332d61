// Drives behind the maker's bridges: the SAT-3 translation of the bridges (which also
// holds T_DIR and EXTEND to their meaning), the PCIe bridge's BIOS information and
// BIOS write, the port-addressed SMART log, and the SAS bridge's WRITE BUFFER and
// INQUIRY revision.
#include <gtest/gtest.h>

#include "sim_test_fixture.h"

using namespace simtest;

namespace {

const char* kFleet = R"({"timeScale": 0.001, "drives": [
  {"path": "/dev/sda", "bus": "pcie-bridge", "family": "qx3", "model": "KRV PCIe Quessa 480GB",
   "vendorData": "auto", "bridge": {"biosVersion": "1.0.2", "biosIdentifier": "1a2b"}},
  {"path": "/dev/sdb", "bus": "pcie-bridge", "family": "qx3", "bridge": {"biosVersion": "", "biosIdentifier": ""}},
  {"path": "/dev/sdc", "bus": "sas-bridge", "family": "sarvenal", "model": "KRV VERIN SAS 800GB",
   "bridge": {"sasRevision": "103", "product": "VERIN SAS 800"}},
  {"path": "/dev/sdd", "bus": "sas-bridge", "family": "sarvenal", "bridge": {"ataPassThrough": false}},
  {"path": "/dev/sde", "family": "qx3", "model": "KRV PCIe Quessa 480GB"},
  {"path": "/dev/sdf", "bus": "pcie-bridge", "family": "qx3", "strictSat": true,
   "bridge": {"biosVersion": "1.0.2", "biosIdentifier": "1a2b"}}
]})";

class SimBridge : public ::testing::Test {
protected:
    std::unique_ptr<ksim::SimMachine> m = fleet(kFleet);
};

// The bridge command: SMART (B0h) with Features D6h, LBA 7:0 AAh and the function in
// LBA 15:8.
Reply biosInfo(kplatform::Machine& mm, const std::string& path) {
    return pioIn(mm, path, 0xB0, 0xD6, 0, 0xE100 | 0xAA, 512);
}

std::vector<uint8_t> biosImage(size_t bytes, uint8_t v0, uint8_t v1, uint8_t v2, uint16_t ident) {
    std::vector<uint8_t> img(bytes, 0x77);
    img[6] = static_cast<uint8_t>(0x30 | v0);
    img[8] = static_cast<uint8_t>(0x30 | v1);
    img[10] = static_cast<uint8_t>(0x30 | v2);
    img[34] = static_cast<uint8_t>(ident);
    img[35] = static_cast<uint8_t>(ident >> 8);
    return img;
}

Reply biosWrite(kplatform::Machine& mm, const std::string& path, const std::vector<uint8_t>& img) {
    return pioOut(mm, path, 0xB0, 0xD6, static_cast<uint16_t>((img.size() / 512) & 0xFF), 0x9800 | 0xAA, img);
}

TEST_F(SimBridge, BiosInformationRecord) {
    Reply r = biosInfo(*m, "/dev/sda");
    ASSERT_TRUE(ataOk(r));
    EXPECT_EQ(std::string(r.data.begin() + 4, r.data.begin() + 7), "102");
    EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 12), "1a2b");
    r = biosInfo(*m, "/dev/sdb");
    ASSERT_TRUE(ataOk(r));
    EXPECT_EQ(r.data[4], 0xFF);  // no BIOS version
    EXPECT_EQ(r.data[8], 0xFF);  // no identifier programmed
    // Sent to a SATA drive the command reaches the drive, which refuses its odd signature.
    EXPECT_TRUE(ataAborted(biosInfo(*m, "/dev/sde")));
}

TEST_F(SimBridge, BiosWriteChecksTheIdentifier) {
    // 0x20000 bytes: 256 blocks, Count 0.
    EXPECT_TRUE(ataAborted(biosWrite(*m, "/dev/sda", biosImage(0x20000, 1, 1, 0, 0x2b01))));
    EXPECT_EQ(m->driveState("/dev/sda").biosVersion, "1.0.2");
    ASSERT_TRUE(ataOk(biosWrite(*m, "/dev/sda", biosImage(0x20000, 1, 1, 0, 0x1a2b))));
    Reply r = biosInfo(*m, "/dev/sda");
    EXPECT_EQ(std::string(r.data.begin() + 4, r.data.begin() + 7), "110");
    const auto t = m->trace("/dev/sda");
    EXPECT_EQ(t.back().name, "BRIDGE BIOS INFORMATION");
    EXPECT_EQ(t[t.size() - 2].name, "BRIDGE BIOS WRITE");
    EXPECT_EQ(t[t.size() - 2].length, 0x20000u);
    EXPECT_EQ(t[t.size() - 2].tf.count, 0);
    // A board without an identifier takes the image's.
    ASSERT_TRUE(ataOk(biosWrite(*m, "/dev/sdb", biosImage(64 * 512, 2, 0, 1, 0x1a2d))));
    r = biosInfo(*m, "/dev/sdb");
    EXPECT_EQ(std::string(r.data.begin() + 4, r.data.begin() + 12), std::string("201\0" "1a2d", 8));
}

// The bridge takes its own two commands before its SATL, whose strict checks hold only
// for what goes on to the drive: Count 0 with "blocks from Count" in byte 2 is the
// bridge's protocol for the information and for a write of 256 blocks.
TEST_F(SimBridge, StrictBridgeTakesItsOwnCommandsAsTheyAre) {
    const uint8_t info[16] = {0x85, 0x08, 0x0E, 0, 0xD6, 0, 0, 0, 0xAA, 0, 0xE1, 0, 0, 0, 0xB0, 0};
    Reply r = send(*m, "/dev/sdf", info, 16, DataDir::FromDevice, 512);
    ASSERT_TRUE(ataOk(r));
    EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 12), "1a2b");

    const uint8_t write[16] = {0x85, 0x0A, 0x06, 0, 0xD6, 0, 0, 0, 0xAA, 0, 0x98, 0, 0, 0, 0xB0, 0};
    ASSERT_TRUE(ataOk(send(*m, "/dev/sdf", write, 16, DataDir::ToDevice, 0, biosImage(0x20000, 2, 0, 3, 0x1a2b))));
    EXPECT_EQ(m->driveState("/dev/sdf").biosVersion, "2.0.3");

    // The same Count-0 form of a SMART READ LOG for the drive is refused by the SATL,
    // pointing at Count.
    const uint8_t readLog[16] = {0x85, 0x08, 0x0E, 0, 0xD5, 0, 0, 0, 0xE0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0};
    r = send(*m, "/dev/sdf", readLog, 16, DataDir::FromDevice, 512);
    EXPECT_EQ(senseCode(r).key, 0x05);
    EXPECT_EQ(senseCode(r).asc, 0x24);
}

TEST_F(SimBridge, PortAddressedSmartLogReachesTheDrive) {
    // SMART READ LOG 00h rewritten for port 0: byte 3 the Features, byte 7 the log
    // address, byte 9 4Fh, byte 11 the port; bytes 4, 8, 10, 12 D6h AAh C0h C2h.
    uint8_t c[16] = {0x85, 0x08, 0x0E, 0xD5, 0xD6, 0x00, 0x01, 0x00, 0xAA, 0x4F, 0xC0, 0x00, 0xC2, 0x00, 0xB0, 0x00};
    Reply r = send(*m, "/dev/sda", c, 16, DataDir::FromDevice, 512);
    ASSERT_TRUE(ataOk(r));
    EXPECT_EQ(r.data[0], 0x01);  // SMART log directory version
    c[11] = 1;                   // no drive at port 1
    EXPECT_TRUE(ataAborted(send(*m, "/dev/sda", c, 16, DataDir::FromDevice, 512)));
}

TEST_F(SimBridge, BridgeSatlHoldsTDirAndExtend) {
    // IDENTIFY through the bridge: a SAT-3 fixed-format answer with the final status.
    Reply r = pioIn(*m, "/dev/sda", 0xEC, 0, 1, 0, 512);
    ASSERT_TRUE(ataOk(r));
    EXPECT_EQ(r.sense[0], 0xF0);
    EXPECT_EQ(r.sense[4], 0x50);
    EXPECT_EQ(ataString(r.data, 27, 20).substr(0, 21), "KRV PCIe Quessa 480GB");
    // T_DIR says "to the device" for a data-in request.
    Ata16 a;
    a.protocol = PIO_IN;
    a.tLength = 2;
    a.count = 1;
    a.command = 0xEC;
    r = ata(*m, "/dev/sda", a, DataDir::FromDevice, 512);
    EXPECT_EQ(senseCode(r).key, 0x05);
    EXPECT_EQ(senseCode(r).asc, 0x24);
    EXPECT_EQ(r.sense[15], 0xCB);  // bit pointer 3 (T_DIR)
    EXPECT_EQ(r.sense[17], 2);
    // libata takes the same request (the SG_IO direction decides).
    EXPECT_TRUE(ataOk(ata(*m, "/dev/sde", a, DataDir::FromDevice, 512)));
    // A 48-bit command without EXTEND.
    r = pioIn(*m, "/dev/sda", 0x2F, 0, 1, 0, 512, false);
    EXPECT_EQ(senseCode(r).asc, 0x24);
    EXPECT_EQ(r.sense[17], 1);
    EXPECT_TRUE(ataOk(pioIn(*m, "/dev/sda", 0x2F, 0, 1, 0, 512, true)));
    // PIO data-out protocol code for a data-in command.
    a.tDirIn = true;
    a.protocol = PIO_OUT;
    EXPECT_TRUE(ataAborted(ata(*m, "/dev/sda", a, DataDir::FromDevice, 512)));
}

TEST_F(SimBridge, SasBridgeInquiryAndFirmwareDownload) {
    const uint8_t inq[6] = {0x12, 0x00, 0x00, 0x00, 0x60, 0x00};
    Reply r = send(*m, "/dev/sdc", inq, 6, DataDir::FromDevice, 96);
    ASSERT_EQ(r.res.status, 0x00);
    EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 16), "KRV     ");
    EXPECT_EQ(std::string(r.data.begin() + 16, r.data.begin() + 32), "VERIN SAS 800   ");
    EXPECT_EQ(std::string(r.data.begin() + 45, r.data.begin() + 48), "103");

    // WRITE BUFFER, mode 7 (download microcode with offsets, save, activate), buffer 0Ah.
    std::vector<uint8_t> fw(4096, 0x20);
    fw[9] = '1';
    fw[10] = '0';
    fw[11] = '7';
    const auto writeBuffer = [&](uint8_t mode, uint8_t id, uint32_t offset, uint32_t len, std::vector<uint8_t> data) {
        const uint8_t c[10] = {0x3B, mode, id, static_cast<uint8_t>(offset >> 16), static_cast<uint8_t>(offset >> 8),
                               static_cast<uint8_t>(offset), static_cast<uint8_t>(len >> 16),
                               static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), 0};
        return send(*m, "/dev/sdc", c, 10, DataDir::ToDevice, 0, data);
    };
    EXPECT_EQ(senseCode(writeBuffer(0x05, 0x0A, 0, 4096, fw)).asc, 0x24);   // mode 5
    EXPECT_EQ(senseCode(writeBuffer(0x07, 0x00, 0, 4096, fw)).asc, 0x24);   // buffer 0
    EXPECT_EQ(senseCode(writeBuffer(0x07, 0x0A, 512, 4096, fw)).asc, 0x24); // offset gap
    EXPECT_EQ(senseCode(writeBuffer(0x07, 0x0A, 0, 8192, fw)).asc, 0x1A);   // short data
    r = writeBuffer(0x07, 0x0A, 0, 4096, fw);
    EXPECT_EQ(r.res.status, 0x00);
    r = send(*m, "/dev/sdc", inq, 6, DataDir::FromDevice, 96);
    EXPECT_EQ(std::string(r.data.begin() + 45, r.data.begin() + 48), "107");
    EXPECT_EQ(m->driveState("/dev/sdc").sasRevision, "107");
    // Only the SAS bridge knows the command.
    const uint8_t c[10] = {0x3B, 0x07, 0x0A, 0, 0, 0, 0, 0x10, 0x00, 0};
    EXPECT_EQ(senseCode(send(*m, "/dev/sda", c, 10, DataDir::ToDevice, 0, fw)).asc, 0x20);
}

TEST_F(SimBridge, BridgeWithoutAtaPassThrough) {
    Reply r = pioIn(*m, "/dev/sdd", 0xEC, 0, 1, 0, 512);
    EXPECT_EQ(senseCode(r).key, 0x05);
    EXPECT_EQ(senseCode(r).asc, 0x20);
    const uint8_t vpd80[6] = {0x12, 0x01, 0x80, 0x00, 0x60, 0x00};
    r = send(*m, "/dev/sdd", vpd80, 6, DataDir::FromDevice, 96);
    EXPECT_EQ(r.res.status, 0x00);
    EXPECT_EQ(r.data[3], 20);
}

}  // namespace
