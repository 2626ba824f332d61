// Firmware and bridge updates through SATLs that take every transfer length from the
// CDB (strictSat): the drive services flash every controller family over the ATA and
// the SCSI command set, with segments of 256 blocks and whole images in one command,
// write the PCIe bridge BIOS (Count 0) and the SAS bridge firmware, and erase with the
// one-block security commands. No request may be refused for its transfer fields.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cmdsets_fixture.h"
#include "fwimage_fixture.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"
#include "ssdinterface_fixture.h"

using namespace sitest;
using fwtest::Kind;

namespace {

const char* kFleet = R"([
  {"path": "/dev/sf1", "family": "sf1", "strictSat": true},
  {"path": "/dev/sf2", "family": "sf2", "firmware": "2.06", "strictSat": true},
  {"path": "/dev/t1", "family": "torrand1", "variant": "later", "serial": "TR1SERIAL0001", "strictSat": true},
  {"path": "/dev/t2", "family": "torrand2", "variant": "A", "strictSat": true},
  {"path": "/dev/t2sas", "bus": "sas-bridge", "family": "torrand2", "variant": "A", "strictSat": true},
  {"path": "/dev/qx2", "family": "qx2", "model": "KRV QX2 SSD 256GB", "strictSat": true},
  {"path": "/dev/qx2sas", "bus": "sas-bridge", "family": "qx2", "model": "KRV QX2 SSD 512GB", "strictSat": true},
  {"path": "/dev/qx3", "family": "qx3", "strictSat": true},
  {"path": "/dev/qx3sas", "bus": "sas-bridge", "family": "qx3", "strictSat": true},
  {"path": "/dev/pcie", "bus": "pcie-bridge", "family": "qx3", "model": "KRV PCIe Quessa 240GB", "strictSat": true,
   "bridge": {"biosVersion": "1.0.2", "biosIdentifier": "1a2b"}},
  {"path": "/dev/sas", "bus": "sas-bridge", "family": "sarvenal", "strictSat": true, "bridge": {"sasRevision": "100"}},
  {"path": "/dev/erase", "family": "torrand1", "strictSat": true, "security": {"eraseTime": 1}},
  {"path": "/dev/erasesas", "bus": "sas-bridge", "family": "qx3", "strictSat": true, "security": {"eraseTime": 1}}
])";

void noWait(unsigned) {}

class StrictSatServices : public SimServices {
protected:
    void SetUp() override { load(kFleet); }

    // Every request of the drive got through its SATL; returns how many there were.
    size_t expectNoneRefused(const char* path) {
        size_t n = 0;
        for (const auto& t : sim().trace(path)) {
            if (t.op != "SG_IO") continue;
            ++n;
            EXPECT_FALSE(t.senseKey == 0x05 && (t.asc == 0x24 || t.asc == 0x1A))
                << path << " " << t.name << " refused, CDB byte 2 " << std::hex << int(t.cdb.size() > 2 ? t.cdb[2] : 0);
        }
        return n;
    }
};

}  // namespace

TEST_F(StrictSatServices, EveryFamilyFlashesOverBothCommandSets) {
    struct Case {
        const char* path;
        Kind kind;
        int family;
        const char* rev;
        size_t bytes;
        size_t largestSegment;  // blocks
    } cases[] = {
        {"/dev/sf1", Kind::SandForce1, FAMILY_SF1, "1.4.0", 200 * 512, 0},
        {"/dev/sf2", Kind::SandForce2, FAMILY_SF2, "2.10", 100352, 0},
        {"/dev/t2", Kind::Torrand2, FAMILY_TORRAND2, "S5FAM013", 700 * 512, 256},
        {"/dev/t2sas", Kind::Torrand2, FAMILY_TORRAND2, "S5FAM014", 700 * 512, 256},
        {"/dev/qx2", Kind::QX2, FAMILY_QX2, "QX2.0.9", 600 * 512, 600},  // one 07h: Count 58h, LBA 7:0 2
        {"/dev/qx2sas", Kind::QX2, FAMILY_QX2, "QX2.1.0", 600 * 512, 600},
        {"/dev/qx3", Kind::QX3, FAMILY_QX3, "Q3.1.0", 333 * 512, 0},
        {"/dev/qx3sas", Kind::QX3, FAMILY_QX3, "Q3.2.0", 333 * 512, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto img = fwtest::image(c.kind, c.rev, c.bytes);
        if (c.kind == Kind::QX2) {  // the loader takes only an image stamped with its model
            IdentifyData id;
            ASSERT_EQ(SSDInterface::getIdentifyData(c.path, &id, nullptr), STATUS_SUCCESS);
            ASSERT_EQ(SSDInterface::stampModelIntoImage(img.data(), img.size(), &id, nullptr), STATUS_SUCCESS);
        }
        clear(c.path);
        const VendorData vd = fwtest::vendorData(c.family);
        ASSERT_EQ(SSDInterface::dlNANDControllerFW(c.path, img.data(), img.size(), &vd, nullptr, capture),
                  STATUS_SUCCESS)
            << logText();
        size_t largest = 0;
        for (const auto& t : sim().trace(c.path))
            if (t.name == "DOWNLOAD MICROCODE") largest = std::max<size_t>(largest, t.length / 512);
        if (c.largestSegment) {
            EXPECT_EQ(largest, c.largestSegment);
        }
        EXPECT_GT(expectNoneRefused(c.path), 0u);
        EXPECT_EQ(firmwareOf(c.path).substr(0, std::strlen(c.rev)), c.rev);
    }

    // Torrand 1: patched for the drive first, as its loader wants.
    auto t1 = fwtest::image(Kind::Torrand1, "3.20", 300 * 512 + 512);
    IdentifyData id;
    ASSERT_EQ(SSDInterface::getIdentifyData("/dev/t1", &id, nullptr), STATUS_SUCCESS);
    const uint16_t wwn[4] = {id.word(108), id.word(109), id.word(110), id.word(111)};
    for (int i = 0; i < 2; ++i) {
        t1[fwtest::kTorrand1Header + 72 + 2 * i] = static_cast<uint8_t>(wwn[i] >> 8);
        t1[fwtest::kTorrand1Header + 73 + 2 * i] = static_cast<uint8_t>(wwn[i]);
    }
    char model[MODEL_STR_SIZE], serial[SERIAL_STR_SIZE];
    SSDUtil::getModelStr(&id, model, nullptr);
    SSDUtil::getSerialStr(&id, serial, nullptr);
    int followUp = -1;
    ASSERT_EQ(SSDInterface::doTorrandFix(t1.data(), t1.size(), model, serial, wwn, &followUp, nullptr),
              STATUS_SUCCESS);
    const VendorData vd1 = fwtest::vendorData(FAMILY_TORRAND1);
    ASSERT_EQ(SSDInterface::dlNANDControllerFW("/dev/t1", t1.data(), t1.size(), &vd1, nullptr, capture),
              STATUS_SUCCESS)
        << logText();
    EXPECT_GT(expectNoneRefused("/dev/t1"), 0u);
    EXPECT_EQ(firmwareOf("/dev/t1"), "3.20");
}

TEST_F(StrictSatServices, BridgeBiosAndSasFirmwareGoThrough) {
    // 0x20000 bytes: 256 blocks, Count 0 for the bridge. (The image writer stops at 255
    // units, so the bytes the bridge reads are set here: version nibbles at 6, 8 and 10,
    // the board identifier 1a2b at 34-35.)
    std::vector<uint8_t> bios(0x20000, 0x5A);
    bios[6] = '2', bios[8] = '1', bios[10] = '3';
    bios[34] = 0x2B, bios[35] = 0x1A;
    const VendorData pcie = fwtest::vendorData(FAMILY_QX3, 0, COMPONENT_PCIE_BRIDGE, 1);
    ASSERT_EQ(SSDInterface::dlPCIeBridgeFW("/dev/pcie", bios.data(), static_cast<uint32_t>(bios.size()), 0, &pcie,
                                           nullptr, capture),
              STATUS_SUCCESS)
        << logText();
    BiosInfo info;
    ASSERT_EQ(SSDInterface::getPCIeBridgeFWInfo("/dev/pcie", &info, &pcie, capture), STATUS_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.version), 3), "213");
    EXPECT_EQ(expectNoneRefused("/dev/pcie"), 3u);  // information, write, information
    // The bridge's own bytes, not a SATL's: blocks from Count in byte 2 (0x0E in, 0x06
    // out) although Count is 0 in both.
    std::vector<std::vector<uint8_t>> cdbs;
    for (const auto& t : sim().trace("/dev/pcie"))
        if (t.op == "SG_IO") cdbs.push_back(t.cdb);
    const auto infoCdb = cmdtest::hexBytes("85 08 0E 00 D6 00 00 00 AA 00 E1 00 00 00 B0 00");
    const auto writeCdb = cmdtest::hexBytes("85 0A 06 00 D6 00 00 00 AA 00 98 00 00 00 B0 00");
    EXPECT_EQ(cdbs, (std::vector<std::vector<uint8_t>>{infoCdb, writeCdb, infoCdb}));

    const auto zelto = fwtest::image(Kind::SasBridge, "2C7", 4096);
    const VendorData sas = fwtest::vendorData(FAMILY_TORRAND2, 0, COMPONENT_SAS_BRIDGE, 1);
    ASSERT_EQ(SSDInterface::dlSASBridgeFW("/dev/sas", zelto.data(), static_cast<uint32_t>(zelto.size()), 0, &sas,
                                          nullptr, capture),
              STATUS_SUCCESS)
        << logText();
    EXPECT_EQ(expectNoneRefused("/dev/sas"), 1u);
    EXPECT_EQ(sim().driveState("/dev/sas").sasRevision, "2C7");
}

TEST_F(StrictSatServices, SecureEraseSendsItsPasswordBlocks) {
    // The master password of the settings place (32 characters, in hex): the erase sets it
    // first. "Strict-SAT-Master-Password-0001!"
    SettingsFile settings("erase.master.password = 5374726963742d5341542d4d61737465722d50617373776f72642d3030303121\n");
    SSDInterface::setEraseWait(&noWait);
    const struct {
        const char* path;
        int family;
    } cases[] = {{"/dev/erase", FAMILY_TORRAND1}, {"/dev/erasesas", FAMILY_QX3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const VendorData vd = fwtest::vendorData(c.family);
        EXPECT_EQ(SSDInterface::secureErase(c.path, &vd, nullptr, nullptr, capture), STATUS_SUCCESS)
            << logText();
        expectNoneRefused(c.path);
        const std::vector<std::string> sent = names(c.path);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "SECURITY SET PASSWORD"), 1);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "SECURITY ERASE UNIT"), 1);
        EXPECT_EQ(sim().driveState(c.path).security.state, ksim::SecState::SEC1);  // erased, no password left
    }
    SSDInterface::setEraseWait(nullptr);
}
