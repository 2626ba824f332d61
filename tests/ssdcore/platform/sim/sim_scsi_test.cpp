// The SATA transport of the simulator against SAT-3 and libata: CDBs built by hand
// from the SAT-3 tables get the data, status and sense a kernel gives.
#include <gtest/gtest.h>

#include <cstring>

#include "sim_test_fixture.h"

using namespace simtest;

namespace {

const char* kFleet = R"({"drives": [
  {"path": "/dev/sda", "family": "qx3", "model": "KRV SSD Quill III 512GB", "serial": "KRV0000000042",
   "firmware": "Q3.0.4", "vendorData": "auto"},
  {"path": "/dev/sdb", "family": "other", "model": "Othermaker SSD 500GB", "firmware": "EXT0AB6Q",
   "sense": "sat"},
  {"path": "/dev/sdc", "family": "other", "dSense": true},
  {"path": "/dev/sdd", "family": "other", "pioStatus": "final"},
  {"path": "/dev/sdf", "family": "other"},
  {"path": "/dev/sde", "bus": "usb", "capacity": "1GiB"},
  {"path": "/dev/nvme0n1", "bus": "nvme"}
]})";

class SimScsi : public ::testing::Test {
protected:
    std::unique_ptr<ksim::SimMachine> m = fleet(kFleet);
};

TEST_F(SimScsi, IdentifyWithCkCondReturnsDataAndTheRegistersAsTheRecordedKernelDid) {
    // Linux 6.1 behind AHCI: the PIO Setup status (58h) makes libata answer ABORTED
    // COMMAND 00/00 in fixed format, registers at bytes 8-11, and the data is valid.
    Reply r = pioIn(*m, "/dev/sda", 0xEC, 0, 1, 0, 512);
    ASSERT_EQ(r.err, 0);
    EXPECT_EQ(r.res.status, 0x02);
    EXPECT_EQ(r.res.driverStatus, 0x08);
    ASSERT_EQ(r.sense.size(), 18u);
    EXPECT_EQ(r.sense[0], 0x70);
    EXPECT_EQ(r.sense[2], 0x0B);
    EXPECT_EQ(r.sense[8], 0x00);   // Error
    EXPECT_EQ(r.sense[9], 0x58);   // Status: DRDY DSC DRQ
    EXPECT_EQ(r.sense[11], 0x01);  // Count
    EXPECT_EQ(r.res.resid, 0);
    EXPECT_EQ(ataString(r.data, 27, 20).substr(0, 23), "KRV SSD Quill III 512GB");
    EXPECT_EQ(ataString(r.data, 10, 10), "KRV0000000042       ");

    // The final status instead: descriptor sense, RECOVERED ERROR 00/1Dh.
    r = pioIn(*m, "/dev/sdd", 0xEC, 0, 1, 0, 512);
    ASSERT_EQ(r.sense.size(), 22u);
    EXPECT_EQ(r.sense[0], 0x72);
    EXPECT_EQ(r.sense[1], 0x01);
    EXPECT_EQ(r.sense[2], 0x00);
    EXPECT_EQ(r.sense[3], 0x1D);
    EXPECT_EQ(r.sense[8], 0x09);
    EXPECT_EQ(r.sense[9], 0x0C);
    EXPECT_EQ(r.sense[21], 0x50);
}

TEST_F(SimScsi, WithoutCkCondASuccessIsGoodWithoutSense) {
    Ata16 a;
    a.protocol = PIO_IN;
    a.ckCond = false;
    a.tDirIn = true;
    a.tLength = 2;
    a.count = 1;
    a.command = 0xEC;
    Reply r = ata(*m, "/dev/sda", a, DataDir::FromDevice, 512);
    EXPECT_EQ(r.res.status, 0x00);
    EXPECT_TRUE(r.sense.empty());
    EXPECT_EQ(word(r.data, 255) & 0xFF, 0xA5);
}

TEST_F(SimScsi, NonDataSuccessReturnsTheDeviceRegistersInTheDescriptor) {
    // SMART RETURN STATUS (ACS-2 7.52.8): LBA 15:8 and 23:16 report 4Fh/C2h when good.
    Reply r = nonData(*m, "/dev/sda", 0xB0, 0xDA, 0, 0xC24F00);
    ASSERT_EQ(r.sense.size(), 22u);
    EXPECT_EQ(r.sense[0], 0x72);
    EXPECT_EQ(r.sense[8 + 9], 0x4F);
    EXPECT_EQ(r.sense[8 + 11], 0xC2);
    EXPECT_EQ(r.sense[8 + 13], 0x50);
    EXPECT_EQ(r.sense[8 + 2], 0x00);  // no EXTEND

    // A 48-bit request returns the high-order registers and the EXTEND bit.
    r = nonData(*m, "/dev/sda", 0x27, 0, 0, 0, true);  // READ NATIVE MAX ADDRESS EXT
    ASSERT_EQ(r.sense.size(), 22u);
    EXPECT_EQ(r.sense[8 + 2], 0x01);
    const uint64_t sectors = 256060514304ull / 512 - 1;
    const uint8_t* d = r.sense.data() + 8;
    const uint64_t lba = uint64_t{d[7]} | uint64_t{d[9]} << 8 | uint64_t{d[11]} << 16 | uint64_t{d[6]} << 24 |
                         uint64_t{d[8]} << 32 | uint64_t{d[10]} << 40;
    EXPECT_EQ(lba, sectors);
}

TEST_F(SimScsi, AbortedCommandInEachSenseLayout) {
    // Vendor command FEh on another maker's drive: the device aborts (Error 04h).
    struct Case {
        const char* path;
        uint8_t responseCode;
        size_t errorAt, statusAt;
    } cases[] = {
        {"/dev/sdf", 0x70, 8, 9},    // Linux 6.1: wrong offsets
        {"/dev/sdb", 0xF0, 3, 4},    // SAT-3: INFORMATION, VALID set
        {"/dev/sdc", 0x72, 11, 21},  // D_SENSE: ATA Status Return descriptor
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Reply r = nonData(*m, c.path, 0xFE, 0x03);
        ASSERT_EQ(r.res.status, 0x02);
        EXPECT_EQ(r.sense[0], c.responseCode);
        EXPECT_EQ(senseCode(r).key, 0x0B);
        EXPECT_EQ(senseCode(r).asc, 0x00);
        EXPECT_EQ(r.sense[c.errorAt], 0x04);
        EXPECT_EQ(r.sense[c.statusAt], 0x41);
        EXPECT_TRUE(ataAborted(r));
    }
}

TEST_F(SimScsi, SatLayoutAnswersASuccessInFixedFormatUnlessDSense) {
    Reply r = nonData(*m, "/dev/sdb", 0xE5);  // CHECK POWER MODE: Count FFh
    ASSERT_EQ(r.sense.size(), 18u);
    EXPECT_EQ(r.sense[0], 0xF0);
    EXPECT_EQ(senseCode(r).key, 0x01);
    EXPECT_EQ(senseCode(r).ascq, 0x1D);
    EXPECT_EQ(r.sense[4], 0x50);
    EXPECT_EQ(r.sense[6], 0xFF);
}

TEST_F(SimScsi, KernelRefusesWhatLibataFilters) {
    struct Case {
        const char* what;
        Ata16 a;
        DataDir dir;
        uint16_t field;
    };
    Ata16 noLength;  // T_LENGTH 0 but a data-in buffer
    noLength.protocol = PIO_IN;
    noLength.command = 0xEC;
    Ata16 reset;  // PROTOCOL 0: hard reset
    reset.protocol = 0;
    reset.command = 0xEC;
    Ata16 xfer;  // SET FEATURES - set transfer mode
    xfer.command = 0xEF;
    xfer.feature = 0x03;
    xfer.count = 0x46;
    Ata16 tpm;  // TRUSTED NON-DATA
    tpm.command = 0x5B + 1;
    Ata16 ncq;  // FPDMA
    ncq.protocol = 12;
    ncq.command = 0x60;
    const Case cases[] = {
        {"T_LENGTH 0 with data", noLength, DataDir::FromDevice, 2},
        {"hard reset protocol", reset, DataDir::None, 1},
        {"set transfer mode", xfer, DataDir::None, 4},
        {"TPM command", tpm, DataDir::None, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Reply r = ata(*m, "/dev/sda", c.a, c.dir, c.dir == DataDir::FromDevice ? 512 : 0);
        ASSERT_EQ(r.res.status, 0x02);
        EXPECT_EQ(senseCode(r).key, 0x05);
        EXPECT_EQ(senseCode(r).asc, 0x24);
        ASSERT_EQ(r.sense.size(), 26u);
        EXPECT_EQ(r.sense[15], 0xC0);  // SKSV, C/D: the field is in the CDB
        EXPECT_EQ(r.sense[16] << 8 | r.sense[17], c.field);
    }
    // NCQ is not filtered on a host with NCQ enabled: the device answers it, and this
    // one has no queued commands.
    EXPECT_TRUE(ataAborted(ata(*m, "/dev/sda", ncq, DataDir::None)));
    const auto t = m->trace("/dev/sda");
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t.back().ataError, 0x04);
}

TEST_F(SimScsi, DataPhaseThatDoesNotFitTheCommandIsAborted) {
    // SMART READ LOG of one page (Count 1) with too small a buffer.
    Reply r = pioIn(*m, "/dev/sda", 0xB0, 0xD5, 1, 0xC24F00, 256);
    EXPECT_TRUE(ataAborted(r));
    // A larger buffer: the device sends its 512 bytes and stops (libata reports no
    // residue for ATA devices).
    r = pioIn(*m, "/dev/sda", 0xB0, 0xD5, 1, 0xC24F00, 1024);
    EXPECT_TRUE(ataOk(r));
    EXPECT_EQ(r.data[0], 0x01);  // log directory version
    EXPECT_EQ(r.data[600], 0x00);

    // IDENTIFY as a non-data command, or with data flowing to the device.
    EXPECT_TRUE(ataAborted(nonData(*m, "/dev/sda", 0xEC)));
    EXPECT_TRUE(ataAborted(pioOut(*m, "/dev/sda", 0xEC, 0, 1, 0, std::vector<uint8_t>(512))));
    // DATA SET MANAGEMENT is a DMA command: PIO does not carry it.
    EXPECT_TRUE(ataAborted(pioOut(*m, "/dev/sda", 0x06, 0x01, 1, 0, std::vector<uint8_t>(512), true)));
    // SMART without its signature.
    EXPECT_TRUE(ataAborted(pioIn(*m, "/dev/sda", 0xB0, 0xD0, 1, 0, 512)));
}

TEST_F(SimScsi, FortyEightBitRegistersWithoutExtendReachTheDeviceAsZero) {
    // libata sends the high-order registers only with EXTEND. READ LOG EXT of log 00h
    // with page 15:8 = 01h in LBA 39:32 (CDB byte 9): without EXTEND the device sees
    // page 0 and reads it; with EXTEND it sees page 100h, past the log, and aborts.
    Ata16 a;
    a.protocol = PIO_IN;
    a.tDirIn = true;
    a.tLength = 2;
    a.count = 1;
    a.command = 0x2F;
    auto c = cdb16(a);
    c[9] = 0x01;
    Reply r = send(*m, "/dev/sda", c.data(), c.size(), DataDir::FromDevice, 512);
    EXPECT_TRUE(ataOk(r));
    EXPECT_EQ(r.data[0], 0x01);
    c[1] |= 0x01;
    r = send(*m, "/dev/sda", c.data(), c.size(), DataDir::FromDevice, 512);
    EXPECT_TRUE(ataAborted(r));
}

TEST_F(SimScsi, AtaPassThrough12CarriesTwentyEightBitCommands) {
    Ata16 a;
    a.protocol = PIO_IN;
    a.tDirIn = true;
    a.tLength = 2;
    a.count = 1;
    a.command = 0xEC;
    const auto c = cdb12(a);
    Reply r = send(*m, "/dev/sda", c.data(), c.size(), DataDir::FromDevice, 512);
    EXPECT_TRUE(ataOk(r));
    EXPECT_EQ(word(r.data, 255) & 0xFF, 0xA5);
    const auto t = m->trace("/dev/sda");
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back().cdb.size(), 12u);
    EXPECT_EQ(t.back().tf.command, 0xEC);
    EXPECT_EQ(t.back().name, "IDENTIFY DEVICE");
}

TEST_F(SimScsi, InquiryAndSerialPageAsLibataBuildsThem) {
    const uint8_t inq[6] = {0x12, 0x00, 0x00, 0x00, 0x60, 0x00};
    Reply r = send(*m, "/dev/sda", inq, 6, DataDir::FromDevice, 96);
    ASSERT_EQ(r.res.status, 0x00);
    EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 16), "ATA     ");
    EXPECT_EQ(std::string(r.data.begin() + 16, r.data.begin() + 32), "KRV SSD Quill II");
    // Revision: the last four of "Q3.0.4  " are "4   "... unless they are blank; here
    // the last four characters are ".4  ", not blank.
    EXPECT_EQ(std::string(r.data.begin() + 32, r.data.begin() + 36), ".4  ");
    EXPECT_EQ(r.data[2], 0x05);

    const uint8_t vpd80[6] = {0x12, 0x01, 0x80, 0x00, 0x60, 0x00};
    r = send(*m, "/dev/sda", vpd80, 6, DataDir::FromDevice, 96);
    EXPECT_EQ(r.data[1], 0x80);
    EXPECT_EQ(r.data[3], 20);
    EXPECT_EQ(std::string(r.data.begin() + 4, r.data.begin() + 24), "KRV0000000042       ");

    const uint8_t vpdBad[6] = {0x12, 0x01, 0x42, 0x00, 0x60, 0x00};
    r = send(*m, "/dev/sda", vpdBad, 6, DataDir::FromDevice, 96);
    EXPECT_EQ(senseCode(r).key, 0x05);
    EXPECT_EQ(senseCode(r).asc, 0x24);
}

TEST_F(SimScsi, ScsiDiskWithoutAtaAndNvmeDevice) {
    Reply r = pioIn(*m, "/dev/sde", 0xEC, 0, 1, 0, 512);
    EXPECT_EQ(r.res.status, 0x02);
    EXPECT_EQ(senseCode(r).key, 0x05);
    EXPECT_EQ(senseCode(r).asc, 0x20);  // INVALID COMMAND OPERATION CODE
    r = pioIn(*m, "/dev/nvme0n1", 0xEC, 0, 1, 0, 512);
    EXPECT_EQ(r.err, ENOTTY);
    const auto t = m->trace("/dev/nvme0n1");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].err, ENOTTY);
    EXPECT_EQ(t[0].cdb.size(), 16u);
    EXPECT_EQ(t[0].length, 512u);
}

TEST_F(SimScsi, KernelChecksOfTheSgIoHeader) {
    int h = -1;
    ASSERT_EQ(m->openDevice("/dev/sda", &h), 0);
    const uint8_t tur[6] = {};
    uint8_t buf[512];
    kplatform::SgIoResult res;
    kplatform::SgIoRequest req;
    req.cdb = tur;
    req.cdbLen = 0;
    EXPECT_EQ(m->sgIo(h, req, &res), EINVAL);
    req.cdbLen = 6;
    req.data = buf;
    req.dataLen = sizeof buf;
    req.dir = DataDir::None;  // a buffer needs a direction
    EXPECT_EQ(m->sgIo(h, req, &res), EINVAL);
    req.dir = DataDir::FromDevice;
    req.dataLen = 32768u * 512u;  // over max_hw_sectors
    EXPECT_EQ(m->sgIo(h, req, &res), EIO);
    req.dataLen = 0;
    req.data = nullptr;
    EXPECT_EQ(m->sgIo(h, req, &res), 0);
    EXPECT_EQ(res.status, 0x00);
    EXPECT_EQ(m->closeDevice(h), 0);
    EXPECT_EQ(m->sgIo(h, req, &res), EBADF);
    // Refused requests are in the trace with their errno; a closed handle reaches no drive.
    const auto t = m->trace("/dev/sda");
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].err, EINVAL);
    EXPECT_TRUE(t[0].cdb.empty());
    EXPECT_EQ(t[1].err, EINVAL);
    EXPECT_EQ(t[1].length, 512u);
    EXPECT_EQ(t[2].err, EIO);
    EXPECT_EQ(t[2].dir, DataDir::FromDevice);
    EXPECT_EQ(t[2].length, 32768u * 512u);
    EXPECT_EQ(t[3].err, 0);
    EXPECT_EQ(t[3].name, "TEST UNIT READY");
}

}  // namespace

namespace {

TEST_F(SimScsi, ReadWriteAndCapacityThroughTheSatl) {
    const uint8_t cap10[10] = {0x25};
    Reply r = send(*m, "/dev/sda", cap10, 10, DataDir::FromDevice, 8);
    ASSERT_EQ(r.res.status, 0x00);
    const uint32_t last = static_cast<uint32_t>(r.data[0] << 24 | r.data[1] << 16 | r.data[2] << 8 | r.data[3]);
    EXPECT_EQ(last, 256060514304ull / 512 - 1);
    EXPECT_EQ(r.data[6] << 8 | r.data[7], 512);
    const uint8_t cap16[16] = {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0};
    r = send(*m, "/dev/sda", cap16, 16, DataDir::FromDevice, 32);
    EXPECT_EQ(r.data[14] & 0x80, 0x80);  // LBPME: the drive takes TRIM

    // WRITE(10) of two blocks at LBA 9, READ(10) of them back.
    std::vector<uint8_t> out(1024);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 13);
    const uint8_t wr[10] = {0x2A, 0, 0, 0, 0, 9, 0, 0, 2, 0};
    EXPECT_EQ(send(*m, "/dev/sda", wr, 10, DataDir::ToDevice, 0, out).res.status, 0x00);
    const uint8_t rd[10] = {0x28, 0, 0, 0, 0, 9, 0, 0, 2, 0};
    r = send(*m, "/dev/sda", rd, 10, DataDir::FromDevice, 1024);
    EXPECT_EQ(r.data, out);
    // Past the end: LOGICAL BLOCK ADDRESS OUT OF RANGE.
    const uint8_t far[10] = {0x28, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0};
    EXPECT_EQ(senseCode(send(*m, "/dev/sda", far, 10, DataDir::FromDevice, 512)).asc, 0x21);
    // A 64-bit LBA whose end wraps past zero is out of range too, and nothing is stored.
    const uint8_t wrap[16] = {0x8A, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(senseCode(send(*m, "/dev/sda", wrap, 16, DataDir::ToDevice, 0, std::vector<uint8_t>(512, 7))).asc,
              0x21);
    EXPECT_EQ(m->driveState("/dev/sda").sectors.count(UINT64_MAX), 0u);
}

TEST_F(SimScsi, DeviceResetOnTheMakersDrivesOnly) {
    // Non-data DEVICE RESET: diagnostic code 01h in the returned registers.
    Reply r = nonData(*m, "/dev/sda", 0x08);
    EXPECT_TRUE(ataOk(r));
    EXPECT_EQ(r.sense[8 + 5], 0x01);
    // Another maker's drive without the PACKET feature set aborts it (ACS-2 7.6).
    EXPECT_TRUE(ataAborted(nonData(*m, "/dev/sdf", 0x08)));
    // A reset ends a download in progress: its next segment is out of sequence.
    std::vector<uint8_t> seg(64 * 512);
    const uint32_t sig[4] = {0x34760128, 0xDDEEFFCC, 0xEE33FF55, 0x53823485};
    std::memcpy(seg.data(), sig, sizeof sig);
    seg[24] = 0xFF;  // container length: far more than one segment
    seg[25] = 0xFF;
    ASSERT_TRUE(ataOk(pioOut(*m, "/dev/sda", 0x92, 0x03, 64, 0, seg)));
    ASSERT_TRUE(ataOk(nonData(*m, "/dev/sda", 0x08)));
    EXPECT_TRUE(ataAborted(pioOut(*m, "/dev/sda", 0x92, 0x03, 64, 64 << 8, seg)));
}

}  // namespace
