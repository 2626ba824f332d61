// Configuration identifiers of every family, the SMART log routing through the PCIe
// bridge, and the SandForce SCT exchange (diagnostic page, unlock, re-lock, format data)
// against simulated drives.
#include <cstring>
#include <string>
#include <vector>

#include "common/settings.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/SSDUtil.h"
#include "ssdinterface_fixture.h"

using namespace sitest;

namespace {

using Names = std::vector<std::string>;
const std::string kId = "IDENTIFY DEVICE", kPd = "READ PRIVATE DATA", kWr = "SMART WRITE LOG",
                  kRd = "SMART READ LOG";
const Names kDiag = {kWr, kRd, kRd, kRd};

Names cat(std::initializer_list<Names> parts) {
    Names out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const char* kFleet = R"([
  {"path": "/dev/sf1", "family": "sf1", "vendorData": "auto"},
  {"path": "/dev/sf2", "family": "sf2", "vendorData": "auto", "sandforce": {"warrantyYears": 5}},
  {"path": "/dev/t1e", "family": "torrand1", "variant": "early", "vendorData": "auto"},
  {"path": "/dev/t1s2", "family": "torrand1", "variant": "early-s2", "vendorData": "auto"},
  {"path": "/dev/t1", "family": "torrand1", "variant": "later", "firmware": "31.07", "vendorData": "auto",
   "torrand": {"config": " 31A0", "rom": 3}},
  {"path": "/dev/t1bad", "family": "torrand1", "firmware": "311", "vendorData": "auto"},
  {"path": "/dev/t2a", "family": "torrand2", "variant": "A", "vendorData": "auto"},
  {"path": "/dev/sv", "family": "sarvenal", "variant": "C", "vendorData": "auto"},
  {"path": "/dev/qx2", "family": "qx2", "vendorString": "B1A2B3C4 KRV"},
  {"path": "/dev/qx3", "family": "qx3", "vendorString": "KRV_SSD_512G_QX3"},
  {"path": "/dev/pcie", "family": "sf2", "bus": "pcie-bridge", "vendorData": "auto"}
])";

class SandForce : public SimServices {
protected:
    void SetUp() override { load(kFleet); }

    VendorData vendorData(const char* path) {
        VendorData vd;
        EXPECT_EQ(SSDInterface::getVendorData(path, &vd, nullptr, nullptr), STATUS_SUCCESS) << path;
        clear(path);
        return vd;
    }
    bool unlocked(const char* path) { return sim().driveState(path).sfUnlocked; }
};

}  // namespace

TEST_F(SandForce, ConfigurationIdOfEachFamily) {
    struct Case {
        const char* path;
        const char* id;
        Names sent;
    } cases[] = {
        {"/dev/sf1", "1A0103KRV", kDiag},
        {"/dev/sf2", "2B0206KRV", kDiag},
        {"/dev/t1e", "E0000", {kId}},             // early firmware: its first five characters
        {"/dev/t1s2", "S2E0000", {kId}},
        {"/dev/t1", "3131A0", {kPd, kId}},        // major "31", private data " 31A0" trimmed
        {"/dev/t2a", "4VTE42B1", {kPd}},          // ExtraId of 0x11F77F and the private data
        {"/dev/sv", "3ITC3R10", {kPd}},           // ExtraId of 0x0D277F: 3, I, T and a zero
        {"/dev/qx2", "B1A2B", {kId}},             // four words of the vendor area, five kept
        {"/dev/qx3", "KRV_SSD_512G_QX3", {kId}},  // the trimmed vendor string
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const VendorData vd = vendorData(c.path);
        char id[CONFIG_ID_SIZE];
        std::memset(id, 'x', sizeof id);
        ASSERT_EQ(SSDInterface::getConfigIDStr(c.path, id, &vd, nullptr), STATUS_SUCCESS);
        EXPECT_STREQ(id, c.id);
        for (size_t i = std::strlen(id); i < sizeof id; ++i) ASSERT_EQ(id[i], 0);
        EXPECT_EQ(names(c.path), c.sent);
    }
}

TEST_F(SandForce, ConfigurationIdLogAndRefusals) {
    VendorData vd = vendorData("/dev/sv");
    char id[CONFIG_ID_SIZE];
    clearLog();
    ASSERT_EQ(SSDInterface::getConfigIDStr("/dev/sv", id, &vd, capture), STATUS_SUCCESS);
    EXPECT_NE(logText().find("ExtraId: 03 12 1d 3f  (0d277f)\n"), std::string::npos) << logText();
    EXPECT_NE(logText().find("getConfigIDStr: Torrand pd: C3R10, Rom version: 5\n"), std::string::npos);

    // A later Torrand firmware revision without a major part.
    vd = vendorData("/dev/t1bad");
    clearLog();
    EXPECT_EQ(SSDInterface::getConfigIDStr("/dev/t1bad", id, &vd, capture), STATUS_DEV_NOT_SUPPORTED);
    EXPECT_NE(logText().find("getConfigIDStr: Torrand fw rev is incorrect\n"), std::string::npos);

    // No NAND controller in the record, or one of an unknown family.
    std::memset(&vd, 0, sizeof vd);
    clearLog();
    EXPECT_EQ(SSDInterface::getConfigIDStr("/dev/sf1", id, &vd, capture), STATUS_IO_ERROR);
    EXPECT_EQ(logText(), "SSDInterface::getConfigIDStr - No NAND-SATA controller found, exiting\n");
    EXPECT_EQ(SSDInterface::getConfigIDStr("/dev/sf1", id, nullptr, nullptr), STATUS_IO_ERROR);
    vd.components[3].type = COMPONENT_NAND_CONTROLLER;
    vd.components[3].family[0] = 7;
    EXPECT_EQ(SSDInterface::getConfigIDStr("/dev/sf1", id, &vd, nullptr), STATUS_DEV_NOT_SUPPORTED);
    EXPECT_TRUE(commands("/dev/sf1").empty());
}

TEST_F(SandForce, DiagnosticPageOverTheSctExchange) {
    uint8_t page[SF_DIAG_INFO_SIZE];
    ASSERT_EQ(SSDInterface::GetSFDiagInfo("/dev/sf2", nullptr, 0, page, nullptr), STATUS_SUCCESS);
    const auto cmds = commands("/dev/sf2");
    ASSERT_EQ(names("/dev/sf2"), kDiag);
    // Key sector with action 0xC000 to log 0xE0; status from 0xE0; data from 0xE1.
    EXPECT_EQ(cmds[0].lbaLow, 0xE0);
    ASSERT_GE(cmds[0].dataOut.size(), 512u);
    EXPECT_EQ(cmds[0].dataOut[0], 0x00);
    EXPECT_EQ(cmds[0].dataOut[1], 0xC0);
    for (size_t i = 2; i < 512; ++i) ASSERT_EQ(cmds[0].dataOut[i], 0) << i;
    EXPECT_EQ(cmds[1].lbaLow, 0xE0);
    EXPECT_EQ(cmds[2].lbaLow, 0xE1);
    EXPECT_EQ(cmds[3].lbaLow, 0xE0);
    EXPECT_STREQ(reinterpret_cast<const char*>(page + 16), "2B0206KRV");
    EXPECT_EQ(page[4] | page[5], 0);  // locked
}

TEST_F(SandForce, UnlockAndRelock) {
    clearLog();
    ASSERT_EQ(SSDInterface::sfDiagUnlock("/dev/sf2", nullptr, 0, capture), STATUS_SUCCESS);
    EXPECT_TRUE(unlocked("/dev/sf2"));
    auto cmds = commands("/dev/sf2");
    ASSERT_EQ(names("/dev/sf2"), cat({kDiag, {kWr, kRd}, kDiag}));
    // The unlock sector: action 0xC001, function 1, the page's bytes 3-255 kept.
    const auto& unlock = cmds[4].dataOut;
    ASSERT_GE(unlock.size(), 512u);
    EXPECT_EQ(unlock[0], 0x01);
    EXPECT_EQ(unlock[1], 0xC0);
    EXPECT_EQ(unlock[2], 0x01);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(unlock.data() + 16)), "2B0206KRV");
    EXPECT_NE(logText().find("DiagUnlock sending DiagUnlock command\n"), std::string::npos);

    // Re-lock of the unlocked drive: page, lock sector with function 0, status, page.
    clear("/dev/sf2");
    ASSERT_EQ(SSDInterface::sfDiagRelock("/dev/sf2", nullptr, 0, nullptr), STATUS_SUCCESS);
    EXPECT_FALSE(unlocked("/dev/sf2"));
    cmds = commands("/dev/sf2");
    ASSERT_EQ(names("/dev/sf2"), cat({kDiag, {kWr, kRd}, kDiag}));
    EXPECT_EQ(cmds[4].dataOut[0], 0x01);
    EXPECT_EQ(cmds[4].dataOut[1], 0xC0);
    EXPECT_EQ(cmds[4].dataOut[2], 0x00);

    // Re-lock of a locked drive reads the page and sends nothing more.
    clear("/dev/sf2");
    clearLog();
    ASSERT_EQ(SSDInterface::sfDiagRelock("/dev/sf2", nullptr, 0, capture), STATUS_SUCCESS);
    EXPECT_EQ(names("/dev/sf2"), kDiag);
    EXPECT_NE(logText().find("sfDiagRelock: device already locked\n"), std::string::npos);
    EXPECT_EQ(opens(), closes());
}

namespace {

// Changes the drive's unlock keys after our answer was computed, so that the drive
// checks it against another key.
std::unique_ptr<SettingsFile> g_otherKeys;
void swapKeysBeforeUnlock(int level, const char* format, ...) {
    if (std::strcmp(format, "DiagUnlock sending DiagUnlock command\n") == 0 && !g_otherKeys)
        g_otherKeys = std::make_unique<SettingsFile>(
            "sfdiag.unlock.keys = 00000000000000000000000000000000 11111111111111111111111111111111 "
            "22222222222222222222222222222222 33333333333333333333333333333333\n");
    (void)level;
}

}  // namespace

TEST_F(SandForce, UnlockAnsweredWithAWrongKeyFails) {
    const int status = SSDInterface::sfDiagUnlock("/dev/sf1", nullptr, 0, swapKeysBeforeUnlock);
    ASSERT_TRUE(g_otherKeys);
    g_otherKeys.reset();
    EXPECT_EQ(status, STATUS_UNLOCK_FAILED);
    EXPECT_FALSE(unlocked("/dev/sf1"));
    // The whole exchange ran: page, unlock sector, status, page (still locked).
    EXPECT_EQ(names("/dev/sf1"), cat({kDiag, {kWr, kRd}, kDiag}));

    // With both sides on the built-in keys the same drive unlocks.
    EXPECT_EQ(SSDInterface::sfDiagUnlock("/dev/sf1", nullptr, 0, nullptr), STATUS_SUCCESS);
    EXPECT_TRUE(unlocked("/dev/sf1"));
}

TEST_F(SandForce, UnlockWithoutAUsableKeySendsNoAnswer) {
    SettingsFile noKeys("sfdiag.unlock.keys = 00112233\n");  // a table too short
    clearLog();
    EXPECT_EQ(SSDInterface::sfDiagUnlock("/dev/sf2", nullptr, 0, capture), STATUS_UNLOCK_FAILED);
    EXPECT_EQ(names("/dev/sf2"), kDiag);  // the page was read; no unlock sector followed
    EXPECT_FALSE(unlocked("/dev/sf2"));
    EXPECT_EQ(logText().find("DiagUnlock sending DiagUnlock command\n"), std::string::npos);
}

TEST_F(SandForce, FormatDataBetweenUnlockAndRelock) {
    uint8_t fmt[SF_FORMAT_DATA_SIZE];
    std::memset(fmt, 0xAA, sizeof fmt);
    ASSERT_EQ(SSDInterface::getSFFormatData("/dev/sf2", nullptr, 0, fmt, nullptr), STATUS_SUCCESS);
    const uint32_t seconds = static_cast<uint32_t>(fmt[12] | fmt[13] << 8 | fmt[14] << 16) |
                             static_cast<uint32_t>(fmt[15]) << 24;
    EXPECT_EQ(seconds / 31536000u, 5u);
    EXPECT_FALSE(unlocked("/dev/sf2"));
    const auto cmds = commands("/dev/sf2");
    const Names unlock = cat({kDiag, {kWr, kRd}, kDiag});
    ASSERT_EQ(names("/dev/sf2"), cat({unlock, {kWr, kRd}, unlock}));
    EXPECT_EQ(cmds[10].dataOut[0], 0x03);  // action 0xC003
    EXPECT_EQ(cmds[10].dataOut[1], 0xC0);
    EXPECT_EQ(cmds[11].lbaLow, 0xE1);
}

TEST_F(SandForce, FailuresOfTheExchange) {
    // A key sector of an unknown action: the drive aborts it and its status page says why.
    uint8_t sector[512] = {0xFF, 0xC0};
    EXPECT_EQ(SSDInterface::smartWriteLog("/dev/sf1", nullptr, 0, 0xE0, sector, 512, nullptr), STATUS_ATA_ERROR);
    clearLog();
    EXPECT_EQ(SSDInterface::sctCheckStatus("/dev/sf1", nullptr, 0, capture), STATUS_SCT_ERROR);
    EXPECT_NE(logText().find("SSDInterface::sctCheckStatus: sct error 1\n"), std::string::npos);
    EXPECT_EQ(SSDInterface::sctCheckStatus("/dev/sf2", nullptr, 0, nullptr), STATUS_SUCCESS);

    // A Torrand drive knows no SCT exchange: the diagnostic page's write fails with 1.
    uint8_t page[SF_DIAG_INFO_SIZE];
    clearLog();
    EXPECT_EQ(SSDInterface::GetSFDiagInfo("/dev/t2a", nullptr, 0, page, capture), STATUS_IOCTL_FAILED);
    EXPECT_NE(logText().find("SSDInterface::GetSFDiagInfo failed write, status = 1\n"), std::string::npos);
    for (uint8_t b : page) ASSERT_EQ(b, 0);
}

TEST_F(SandForce, DiagnosticPageIsZeroWhenTheReadCheckFails) {
    // The status read after the data read (the second read of log 0xE0) fails: the page
    // already read is not handed out.
    load(R"([{"path": "/dev/sf", "family": "sf2", "vendorData": "auto", "faults": [
      {"match": {"command": "0xB0", "feature": "0xD5", "lbaLow": "0xE0"}, "skip": 1, "times": 1,
       "ataError": {"status": "0x51", "error": "0x04"}}]}])");
    uint8_t page[SF_DIAG_INFO_SIZE];
    std::memset(page, 0xAA, sizeof page);
    EXPECT_EQ(SSDInterface::GetSFDiagInfo("/dev/sf", nullptr, 0, page, capture), STATUS_ATA_ERROR);
    EXPECT_NE(logText().find("SSDInterface::GetSFDiagInfo failed read check, status = 37\n"), std::string::npos);
    EXPECT_EQ(names("/dev/sf"), kDiag);
    for (uint8_t b : page) ASSERT_EQ(b, 0);
}

TEST_F(SandForce, FormatDataReadFailureStillRelocks) {
    // The third read of log 0xE1 (after the two diagnostic pages of the unlock) fails.
    load(R"([{"path": "/dev/sf", "family": "sf2", "vendorData": "auto", "faults": [
      {"match": {"command": "0xB0", "feature": "0xD5", "lbaLow": "0xE1"}, "skip": 2, "times": 1,
       "ataError": {"status": "0x51", "error": "0x04"}}]}])");
    uint8_t fmt[SF_FORMAT_DATA_SIZE];
    std::memset(fmt, 0xAA, sizeof fmt);
    EXPECT_EQ(SSDInterface::getSFFormatData("/dev/sf", nullptr, 0, fmt, capture), STATUS_ATA_ERROR);
    EXPECT_NE(logText().find("getSFFormatData: smart read failed"), std::string::npos);
    EXPECT_FALSE(unlocked("/dev/sf"));  // the diagnostic interface is not left open
    for (uint8_t b : fmt) EXPECT_EQ(b, 0);
    const Names unlock = cat({kDiag, {kWr, kRd}, kDiag});
    EXPECT_EQ(names("/dev/sf"), cat({unlock, {kWr, kRd}, unlock}));
}

TEST_F(SandForce, SmartLogThroughThePcieBridge) {
    const VendorData vd = vendorData("/dev/pcie");
    VendorComponent bridge;
    ASSERT_EQ(SSDInterface::getVendorComponent(&vd, COMPONENT_PCIE_BRIDGE, &bridge), STATUS_SUCCESS);
    ASSERT_EQ(bridge.familyValue(), 1);

    uint8_t status[512];
    ASSERT_EQ(SSDInterface::smartReadLog("/dev/pcie", &vd, 0, 0xE0, status, 512, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(status[0], 3);  // the drive's SCT status page
    auto cmds = commands("/dev/pcie");
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].name, "BRIDGE PORT SMART LOG");
    const auto& c = cmds[0].cdb;
    EXPECT_EQ(c[3], 0xD5);
    EXPECT_EQ(c[4], 0xD6);
    EXPECT_EQ(c[7], 0xE0);
    EXPECT_EQ(c[8], 0xAA);
    EXPECT_EQ(c[9], 0x4F);
    EXPECT_EQ(c[10], 0xC0);
    EXPECT_EQ(c[11], 0x00);
    EXPECT_EQ(c[12], 0xC2);

    // Without the record the command goes to the bridge as plain ATA PASS-THROUGH.
    clear("/dev/pcie");
    ASSERT_EQ(SSDInterface::smartReadLog("/dev/pcie", nullptr, 5, 0xE0, status, 512, nullptr), STATUS_SUCCESS);
    cmds = commands("/dev/pcie");
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].name, "SMART READ LOG");
    EXPECT_EQ(cmds[0].cdb[4], 0xD5);
    EXPECT_EQ(cmds[0].cdb[11], 0x00);  // no port without a bridge record

    // On a SATA drive the record and port do not matter.
    clear("/dev/sf2");
    ASSERT_EQ(SSDInterface::smartReadLog("/dev/sf2", &vd, 3, 0xE0, status, 512, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(names("/dev/sf2"), Names{kRd});
}
