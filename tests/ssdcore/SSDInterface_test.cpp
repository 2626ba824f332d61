// Routed calls and identity services against simulated drives: which command set each
// bus takes, what reaches the drive, open and close on every path, and the statuses
// of a path that does not open and of an unknown bus.
#include <cstring>
#include <string>

#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"
#include "ssdinterface_fixture.h"

using namespace sitest;

namespace {

// sdc is a plain SCSI disk with no ATA side, sdd another maker's drive, and the NVMe drive stands
// for a bus the services do not route. /dev/sdz must stay out, since the tests use it as the path
// that does not open.
const char* kFleet = R"([
  {"path": "/dev/sda", "bus": "sata", "family": "qx3", "vendorData": "auto",
   "model": "KRV SSD Quill III 512GB", "serial": "KRVQ3000123", "firmware": "Q3.0.4"},
  {"path": "/dev/sdb", "bus": "sas-bridge", "family": "sarvenal", "vendorData": "auto"},
  {"path": "/dev/sdc", "bus": "scsi", "capacity": "32MiB",
   "bridge": {"vendor": "USBDISK", "product": "Stick 16 chars!", "revision": "1.02"}},
  {"path": "/dev/nvme0n1", "bus": "nvme", "family": "qx3"},
  {"path": "/dev/sdd", "bus": "sata", "family": "other"}
])";

class Routing : public SimServices {
protected:
    void SetUp() override { load(kFleet); }
};

}  // namespace

TEST_F(Routing, SataDriveGetsAtaCommandSetAndScsiDrivePassThrough) {
    IdentifyData id;
    // SATA: the ATA command set (the platform's ATA pass-through asks for the registers
    // back with CK_COND; IDENTIFY times out after 5 s).
    ASSERT_EQ(SSDInterface::getIdentifyData("/dev/sda", &id, capture), STATUS_SUCCESS);
    auto cmds = commands("/dev/sda");
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].name, "IDENTIFY DEVICE");
    EXPECT_TRUE(cmds[0].ata);
    EXPECT_TRUE(cmds[0].cdb[2] & 0x20) << "CK_COND";
    EXPECT_EQ(sim().trace("/dev/sda")[0].timeoutMs, 5000u);
    EXPECT_NE(logText().find("Got bus type: 1\n"), std::string::npos);

    uint8_t expect[512];
    ASSERT_TRUE(sim().identify("/dev/sda", expect));
    // The whole sector must match the simulator's, so a byte swap or a short copy on the way would
    // show.
    EXPECT_EQ(std::memcmp(id.bytes, expect, 512), 0);

    // Behind the SAS bridge: the SCSI command set's ATA PASS-THROUGH(16) (byte 2 0x0E,
    // 20 s).
    clearLog();
    ASSERT_EQ(SSDInterface::getIdentifyData("/dev/sdb", &id, capture), STATUS_SUCCESS);
    cmds = commands("/dev/sdb");
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].name, "IDENTIFY DEVICE");
    // Byte 1 holds the protocol shifted left by one: 4, PIO data-in, gives 0x08. Byte 2 is 0x08
    // (from the device) + 0x04 (length in blocks) + 0x02 (length in the sector count) = 0x0E, so
    // CK_COND, 0x20, is clear, unlike on the SATA path.
    EXPECT_EQ(cmds[0].cdb[1], 0x08);
    EXPECT_EQ(cmds[0].cdb[2], 0x0E);
    EXPECT_EQ(sim().trace("/dev/sdb")[0].timeoutMs, 20000u);
    EXPECT_NE(logText().find("Got bus type: 2\n"), std::string::npos);
    ASSERT_TRUE(sim().identify("/dev/sdb", expect));
    EXPECT_EQ(std::memcmp(id.bytes, expect, 512), 0);
    EXPECT_TRUE(SSDUtil::isKRVDevice(&id, nullptr));

    // One open and one close per call; no handle kept between calls.
    EXPECT_EQ(opens(), 2);
    EXPECT_EQ(closes(), 2);
}

TEST_F(Routing, ScsiDiskWithoutAtaIsDescribedFromInquiry) {
    IdentifyData id;
    ASSERT_EQ(SSDInterface::getIdentifyData("/dev/sdc", &id, nullptr), STATUS_SUCCESS);
    const auto cmds = commands("/dev/sdc");
    // The refused IDENTIFY is not the end: the service then builds the identify data from two
    // INQUIRY answers and still reports success.
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0].cdb0, 0x85);  // IDENTIFY refused by the disk
    EXPECT_EQ(cmds[1].cdb0, 0x12);  // standard INQUIRY
    EXPECT_EQ(cmds[1].cdb[1], 0x00);
    EXPECT_EQ(cmds[2].cdb0, 0x12);  // VPD page 0x80
    // Bit 0 of byte 1 asks for a vital product data page and byte 2 names it; 0x80 is the unit
    // serial number.
    EXPECT_EQ(cmds[2].cdb[1], 0x01);
    EXPECT_EQ(cmds[2].cdb[2], 0x80);

    // This value in word 0 marks a record put together from INQUIRY and not read from an ATA
    // drive.
    EXPECT_EQ(id.word(0), IDENTIFY_WORD0_FROM_INQUIRY);
    char model[MODEL_STR_SIZE], fw[FWREV_STR_SIZE];
    SSDUtil::getModelStr(&id, model, nullptr);
    SSDUtil::getFWRevStr(&id, fw, nullptr);
    // A length is given because padding and the product follow the vendor's 7 characters. The
    // product is searched for, so its place in the string is left open.
    EXPECT_EQ(std::string(model, 7), "USBDISK");
    EXPECT_NE(std::string(model).find("Stick 16 chars!"), std::string::npos);
    EXPECT_EQ(std::string(fw, 4), "1.02");
    EXPECT_FALSE(SSDUtil::isKRVDevice(&id, nullptr));
}

TEST_F(Routing, UnknownBusIsNotSupportedAfterOpenAndClose) {
    // Every routed service answers 10 for an NVMe drive and sends it nothing.
    IdentifyData id;
    uint8_t buf[512];
    const uint8_t key[512] = {};
    VendorData vd;
    NandControllerType type;
    // The initializers run the services, in order, while the array is built. The effects of all
    // the calls are in the counters and the log before the first check below.
    struct Call {
        const char* what;
        int status;
    } calls[] = {
        {"getIdentifyData", SSDInterface::getIdentifyData("/dev/nvme0n1", &id, capture)},
        {"GetTorrandRevision", SSDInterface::GetTorrandRevision("/dev/nvme0n1", buf, capture)},
        {"smartReadLog", SSDInterface::smartReadLog("/dev/nvme0n1", nullptr, 0, 0xE0, buf, 512, capture)},
        {"smartWriteLog", SSDInterface::smartWriteLog("/dev/nvme0n1", nullptr, 0, 0xE0, key, 512, capture)},
        {"sctCheckStatus", SSDInterface::sctCheckStatus("/dev/nvme0n1", nullptr, 0, capture)},
        {"getVendorData", SSDInterface::getVendorData("/dev/nvme0n1", &vd, nullptr, capture)},
        {"getNANDControllerType", SSDInterface::getNANDControllerType("/dev/nvme0n1", &type, capture)},
    };
    for (const auto& c : calls) EXPECT_EQ(c.status, STATUS_DEV_NOT_SUPPORTED) << c.what;
    // One open for each of the seven entries, also for services that need several steps on a
    // supported drive: they stop at the first refusal. An added entry changes both counts.
    EXPECT_EQ(opens(), 7);
    EXPECT_EQ(closes(), 7);
    EXPECT_TRUE(commands("/dev/nvme0n1").empty());
    EXPECT_NE(logText().find("Got bus type: 3\n"), std::string::npos);

    // The failed read leaves zeros.
    for (uint8_t b : id.bytes) ASSERT_EQ(b, 0);
}

TEST_F(Routing, PathThatDoesNotOpen) {
    IdentifyData id;
    std::memset(&id, 0xAA, sizeof id);
    EXPECT_EQ(SSDInterface::getIdentifyData("/dev/sdz", &id, capture), STATUS_IO_ERROR);
    // The platform's own lines, then the service's.
    const std::string line = "SSDInterface::getIdentifyData - Failed to open device.\n";
    // Guards the subtraction in the next check, which would wrap if the log were shorter than the
    // line.
    ASSERT_GE(logText().size(), line.size());
    EXPECT_EQ(logText().substr(logText().size() - line.size()), line);
    for (uint8_t b : id.bytes) ASSERT_EQ(b, 0);

    struct Case {
        const char* line;
        int status;
    };
    uint8_t buf[512];
    InquiryData inq;
    // Starts at 7 so that the 0 expected at the end proves the failed query wrote its output.
    uint64_t cap = 7;
    // getInquiryData is expected to log the same line getIdentifyData has just logged. Without
    // clearing, the first case could pass on the old text.
    clearLog();
    const Case cases[] = {
        {"SSDInterface::getIdentifyData - Failed to open device.\n",
         SSDInterface::getInquiryData("/dev/sdz", &inq, capture)},
        {"SSDInterface::getDriveCapacityMB - Failed to open device.\n",
         SSDInterface::getDriveCapacityMB("/dev/sdz", &cap, capture)},
        {"SSDInterface::GetTorrandRevision - Failed to open device.\n",
         SSDInterface::GetTorrandRevision("/dev/sdz", buf, capture)},
        {"SSDInterface::smartReadLog - Failed to open device.\n",
         SSDInterface::smartReadLog("/dev/sdz", nullptr, 0, 0xE0, buf, 512, capture)},
        {"SSDInterface::smartWriteLog - Failed to open device.\n",
         SSDInterface::smartWriteLog("/dev/sdz", nullptr, 0, 0xE0, buf, 512, capture)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status, STATUS_IO_ERROR) << c.line;
        EXPECT_NE(logText().find(c.line), std::string::npos) << c.line;
    }
    EXPECT_EQ(cap, 0u);
    EXPECT_EQ(closes(), 0);  // nothing opened, nothing to close
}

TEST_F(Routing, CapacityInDecimalGigabytes) {
    uint64_t cap = 0;
    // The fleet's default disk: 256,060,514,304 bytes.
    ASSERT_EQ(SSDInterface::getDriveCapacityMB("/dev/sda", &cap, nullptr), STATUS_SUCCESS);
    // The result counts units of 10^9 bytes and drops the fraction: 256,060,514,304 gives 256,
    // where units of 2^30 would give 238.
    EXPECT_EQ(cap, 256u);
    ASSERT_EQ(SSDInterface::getDriveCapacityMB("/dev/sdc", &cap, nullptr), STATUS_SUCCESS);
    // 33,554,432 bytes round down to 0 with a success status, so 0 here does not mean failure; cap
    // held 256 before, so the 0 was written.
    EXPECT_EQ(cap, 0u);  // 32 MiB is less than one gigabyte
    EXPECT_TRUE(commands("/dev/sda").empty());  // a size query, not a drive command
    EXPECT_EQ(opens(), closes());
}

TEST_F(Routing, InquiryWhateverTheBusAndBridgeRevision) {
    InquiryData inq;
    ASSERT_EQ(SSDInterface::getInquiryData("/dev/sdb", &inq, nullptr), STATUS_SUCCESS);
    const auto cmds = commands("/dev/sdb");
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].cdb0, 0x12);
    EXPECT_EQ(cmds[0].cdb[4], 96);
    // Three characters with no room for a terminator, which is why the string below is built with
    // a length.
    char rev[3];
    ASSERT_EQ(SSDUtil::getRevisionFromInquiry(&inq, rev, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(std::string(rev, 3), "100");  // the SAS bridge's firmware revision

    // A libata disk answers INQUIRY from the kernel's SATL.
    ASSERT_EQ(SSDInterface::getInquiryData("/dev/sda", &inq, nullptr), STATUS_SUCCESS);
    // Bytes 8 to 15 are the vendor field, padded with spaces, so this compares all eight.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inq.bytes + 8), 8), "ATA     ");
    EXPECT_EQ(opens(), 2);
    EXPECT_EQ(closes(), 2);
}

TEST_F(Routing, IdentityStringsOfASimulatedDrive) {
    IdentifyData id;
    ASSERT_EQ(SSDInterface::getIdentifyData("/dev/sda", &id, nullptr), STATUS_SUCCESS);
    char model[MODEL_STR_SIZE], serial[SERIAL_STR_SIZE], fw[FWREV_STR_SIZE], wwn[WWN_STR_SIZE];
    ASSERT_EQ(SSDUtil::getModelStr(&id, model, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(SSDUtil::getSerialStr(&id, serial, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(SSDUtil::getFWRevStr(&id, fw, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(SSDUtil::getWWNStr(&id, wwn, nullptr), STATUS_SUCCESS);
    // getModelStr keeps the padding of the 40-character model field: 23 characters and 17 spaces.
    // trim is what removes it.
    EXPECT_EQ(std::string(model), "KRV SSD Quill III 512GB" + std::string(17, ' '));
    EXPECT_STREQ(SSDUtil::trim(model), "KRV SSD Quill III 512GB");
    EXPECT_STREQ(SSDUtil::trim(serial), "KRVQ3000123");
    EXPECT_STREQ(SSDUtil::trim(fw), "Q3.0.4");
    // 16 hex digits and the terminator; %016 keeps leading zeros, so the text has a fixed length.
    char expect[17];
    std::snprintf(expect, sizeof expect, "%016llx",
                  static_cast<unsigned long long>(sim().driveState("/dev/sda").wwn));
    EXPECT_STREQ(wwn, expect);
    EXPECT_TRUE(SSDUtil::isKRVDevice(&id, nullptr));

    ASSERT_EQ(SSDInterface::getIdentifyData("/dev/sdd", &id, nullptr), STATUS_SUCCESS);
    EXPECT_FALSE(SSDUtil::isKRVDevice(&id, nullptr));  // another maker's OUI
}
