// Secure erase and the vendor un-freeze against simulated drives: the commands each drive
// received in order (with the password blocks as sent), its security state and media
// afterwards, progress, the pause before the erase and the log.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cmdsets_fixture.h"
#include "fwimage_fixture.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdinterface_fixture.h"

using namespace sitest;
using fwtest::vendorData;
using cmdtest::clearLog;
using cmdtest::captureLog;
using cmdtest::logged;

namespace {

using Names = std::vector<std::string>;
const std::string kId = "IDENTIFY DEVICE", kSet = "SECURITY SET PASSWORD", kPrep = "SECURITY ERASE PREPARE",
                  kUnit = "SECURITY ERASE UNIT", kUnfreeze = "SECURITY UNFREEZE";
// What a drive that is not frozen receives. The first IDENTIFY shows whether it is frozen, the
// second is the check just before the erase, and the last one looks at the security state
// afterwards. Other tests take parts of this list, so its order matters to them too.
const Names kErase = {kId, kId, kSet, kPrep, kUnit, kId};

// 32 characters: the whole field, no padding.
const char kPassword[] = "Test-Master-Password-0123456789!";
// 32 characters and the terminating zero. A shorter text would no longer fill the password field,
// and comparing the field with this string would then fail on the padding.
static_assert(sizeof kPassword == 33);

// Writes text in the hex form the settings file expects, two digits a byte, so "T" becomes 54. The
// loop variable is unsigned because a negative char would be widened to an int and print as eight
// digits, overrunning the two meant for it.
std::string hexOf(const std::string& text) {
    std::string out;
    char b[4];
    for (unsigned char c : text) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// The progress and wait callbacks are plain functions without a context argument, so what they
// record has to live in globals. SetUp empties both lists, and tests that loop over cases clear
// them again where they check them.
std::vector<float> g_progress;
void recordProgress(float p) { g_progress.push_back(p); }

struct Wait {
    unsigned ms;
    size_t commandsBefore;  // commands the drive had received when the pause began
};
std::vector<Wait> g_waits;
ksim::SimMachine* g_sim = nullptr;
std::string g_path;
// Stores the length of the drive's trace at the moment of the pause, which places the pause among
// the commands. It depends on g_path naming the drive under test, which erase() sets before the
// call.
void recordWait(unsigned ms) { g_waits.push_back({ms, g_sim ? g_sim->trace(g_path).size() : 0}); }

// Words 1-16 of a SET PASSWORD / ERASE UNIT block as sent, and its word 0.
std::string passwordField(const Cmd& c) {
    // The field is 32 bytes starting at byte 2, after the identifier word. A block too short to
    // hold it gives an empty string, which matches no expected field.
    return c.dataOut.size() >= 34 ? std::string(c.dataOut.begin() + 2, c.dataOut.begin() + 34) : "";
}
// Word 0 is little-endian. A block without it gives 0xFFFF, which cannot be mistaken for the
// 0x0001 the tests expect.
uint16_t identifier(const Cmd& c) {
    return c.dataOut.size() >= 2 ? static_cast<uint16_t>(c.dataOut[0] | c.dataOut[1] << 8) : 0xFFFF;
}

// Each drive is set up for one situation, mostly by a single departure from a healthy one. A fault
// without "times" strikes once: /dev/refused fails its first ERASE UNIT (0xF4) and accepts the
// second, while /dev/refusedtwice, with "always", fails both. The paths are the keys the tests
// use, and the master passwords must stay equal to kPassword or to the texts given in the tests.
const char* kFleet = R"([
  {"path": "/dev/sda", "family": "torrand1", "security": {"eraseTime": 1}},
  {"path": "/dev/sas", "bus": "sas-bridge", "family": "qx3"},
  {"path": "/dev/sf1", "family": "sf1", "security": {"frozen": true}},
  {"path": "/dev/sf2", "family": "sf2", "security": {"frozen": true}},
  {"path": "/dev/t1", "family": "torrand1", "security": {"frozen": true}},
  {"path": "/dev/t2", "family": "torrand2", "variant": "A", "security": {"frozen": true}},
  {"path": "/dev/qx2", "family": "qx2", "security": {"frozen": true}},
  {"path": "/dev/qx3", "family": "qx3", "bus": "sas-bridge", "security": {"frozen": true}},
  {"path": "/dev/stuck", "family": "torrand1", "security": {"frozen": true, "vendorUnfreeze": false}},
  {"path": "/dev/other", "family": "other", "security": {"frozen": true}},
  {"path": "/dev/nosec", "family": "qx2", "security": {"supported": false}},
  {"path": "/dev/locked", "family": "torrand2", "variant": "B",
   "security": {"userPassword": "user", "locked": true, "masterPassword": "Test-Master-Password-0123456789!"}},
  {"path": "/dev/stays", "family": "torrand2", "variant": "B",
   "security": {"userPassword": "user", "locked": true, "masterPassword": "Test-Master-Password-0123456789!",
                "eraseLeavesLocked": true}},
  {"path": "/dev/foreign", "family": "torrand2", "variant": "B",
   "security": {"userPassword": "user", "locked": true, "masterPassword": "another one"}},
  {"path": "/dev/short", "family": "qx2", "security": {"masterPassword": "Secret7"}},
  {"path": "/dev/long", "family": "qx2", "security": {"masterPassword": "0123456789abcdefghijklmnopqrstuv"}},
  {"path": "/dev/refused", "family": "qx3", "faults": [{"match": {"command": "0xF4"}, "errno": 22}]},
  {"path": "/dev/refusedtwice", "family": "qx3",
   "faults": [{"match": {"command": "0xF4"}, "errno": 22, "times": "always"}]},
  {"path": "/dev/nosetpw", "family": "qx3", "security": {"masterPassword": "Test-Master-Password-0123456789!"},
   "faults": [{"match": {"command": "0xF1"}, "ataError": {"status": "0x51", "error": "0x04"}}]},
  {"path": "/dev/noid", "family": "qx3", "faults": [{"match": {"command": "0xEC"}, "times": "always",
                                                     "ataError": {"status": "0x51", "error": "0x04"}}]},
  {"path": "/dev/noprep", "family": "qx3", "faults": [{"match": {"command": "0xF3"},
                                                       "ataError": {"status": "0x51", "error": "0x04"}}]}
])";

class SecureErase : public SimServices {
protected:
    void SetUp() override {
        load(kFleet);
        g_progress.clear();
        g_waits.clear();
        clearLog();
        g_sim = &sim();
        SSDInterface::setEraseWait(&recordWait);
    }
    void TearDown() override {
        SSDInterface::setEraseWait(nullptr);
        g_sim = nullptr;
        SimServices::TearDown();
    }

    int erase(const std::string& path, const VendorData& vd, const char* text = nullptr) {
        g_path = path;
        return SSDInterface::secureErase(path.c_str(), &vd, text, &recordProgress, &captureLog);
    }
    std::vector<Cmd> sent(const std::string& path, const std::string& name) const {
        std::vector<Cmd> out;
        for (const auto& c : commands(path))
            if (c.name == name) out.push_back(c);
        return out;
    }
    bool anyLogContains(const std::string& text) const {
        return ktest::logText().find(text) != std::string::npos;
    }
    ksim::SecState state(const std::string& path) { return sim().driveState(path).security.state; }

    // WRITE(10) / READ(10) of one sector through the platform, as any program would.
    int transfer(const std::string& path, bool write, uint32_t lba, uint8_t* sector) {
        PlatformDevice* dev = nullptr;
        if (platform_dev_open(path.c_str(), &dev, nullptr) != STATUS_SUCCESS) return -1;
        // The block address is big-endian in bytes 2-5 and the sector count is in bytes 7-8.
        // Address 100 gives 0, 0, 0, 0x64 and the count is 1, which matches the 512-byte buffer.
        uint8_t cdb[16] = {static_cast<uint8_t>(write ? 0x2A : 0x28), 0, static_cast<uint8_t>(lba >> 24),
                           static_cast<uint8_t>(lba >> 16), static_cast<uint8_t>(lba >> 8),
                           static_cast<uint8_t>(lba), 0, 0, 1, 0};
        uint8_t sense[PLATFORM_SENSE_LEN] = {};
        const int status = platform_do_scsi_cmd(dev, cdb, 10, write ? PLATFORM_DIR_WRITE : PLATFORM_DIR_READ,
                                                sector, 512, sense, 10, nullptr);
        // Closed whatever the command returned, because the caller compares opens() with closes()
        // at the end.
        platform_dev_close(dev, nullptr);
        return status;
    }
};

}  // namespace

TEST_F(SecureErase, SetsTheMasterPasswordOfTheSettingsErasesAndClearsTheMedia) {
    SettingsFile settings("erase.master.password = " + hexOf(kPassword) + "\n");
    struct Case {
        const char* path;
        bool ata;  // libata: the ATA command set; else ATA PASS-THROUGH built by the SCSI set
    } cases[] = {{"/dev/sda", true}, {"/dev/sas", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        g_progress.clear();
        g_waits.clear();
        clearLog();
        uint8_t data[512];
        std::memset(data, 0xA5, sizeof data);
        ASSERT_EQ(transfer(c.path, true, 100, data), STATUS_SUCCESS);
        uint8_t back[512] = {};
        ASSERT_TRUE(sim().readSector(c.path, 100, back));
        ASSERT_EQ(back[0], 0xA5);  // the data is on the drive before the erase
        clear(c.path);

        EXPECT_EQ(erase(c.path, vendorData(c.ata ? FAMILY_TORRAND1 : FAMILY_QX3)), STATUS_SUCCESS);
        EXPECT_EQ(names(c.path), kErase);
        const auto set = sent(c.path, kSet), unit = sent(c.path, kUnit);
        ASSERT_EQ(set.size(), 1u);
        ASSERT_EQ(unit.size(), 1u);
        EXPECT_EQ(identifier(set[0]), 0x0001);  // master password, level high
        EXPECT_EQ(identifier(unit[0]), 0x0001);  // compare against the master, normal erase
        EXPECT_EQ(passwordField(set[0]), kPassword);
        EXPECT_EQ(passwordField(unit[0]), kPassword);
        EXPECT_EQ(g_progress, (std::vector<float>{33.333336f, 66.66667f}));
        ASSERT_EQ(g_waits.size(), 1u);
        EXPECT_EQ(g_waits[0].ms, 3000u);
        EXPECT_EQ(g_waits[0].commandsBefore, 2u);  // after both security checks, before the erase

        // The media really is gone, read back through the drive.
        std::memset(back, 0xFF, sizeof back);
        ASSERT_EQ(transfer(c.path, false, 100, back), STATUS_SUCCESS);
        EXPECT_TRUE(std::all_of(back, back + 512, [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(sim().driveState(c.path).erased);
        EXPECT_EQ(state(c.path), ksim::SecState::SEC1);
        EXPECT_TRUE(logged(3, "Got bus type: " + std::to_string(c.ata ? BUS_SATA : BUS_SCSI) + "\n"));
        EXPECT_FALSE(anyLogContains("Test-Master"));
    }
    EXPECT_EQ(opens(), closes());
}

TEST_F(SecureErase, FrozenDriveIsUnfrozenTheWayItsFamilyKnows) {
    struct Case {
        const char* path;
        uint16_t family;
        bool sandForce;  // diagnostic unlock and re-lock; else the vendor un-freeze
    } cases[] = {
        {"/dev/sf1", FAMILY_SF1, true},         {"/dev/sf2", FAMILY_SF2, true},
        {"/dev/t1", FAMILY_TORRAND1, false},    {"/dev/t2", FAMILY_TORRAND2, false},
        {"/dev/qx2", FAMILY_QX2, false},        {"/dev/qx3", FAMILY_QX3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        clearLog();
        EXPECT_EQ(erase(c.path, vendorData(c.family)), STATUS_SUCCESS);
        EXPECT_TRUE(logged(3, "SSDInterface::secureErase - Drive frozen, performing un-freeze\n"));
        const Names got = names(c.path);
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got.front(), kId);
        const size_t unfreezes = static_cast<size_t>(std::count(got.begin(), got.end(), kUnfreeze));
        EXPECT_EQ(unfreezes, c.sandForce ? 0u : 1u);
        EXPECT_EQ(got[1], c.sandForce ? "SMART WRITE LOG" : kUnfreeze);
        // The SandForce unlock is answered by the drive only once its challenge is met:
        // the diagnostic interface ends closed again.
        if (c.sandForce) {
            EXPECT_FALSE(sim().driveState(c.path).sfUnlocked);
        }
        // Everything after the un-freeze is the plain erase.
        const Names tail(got.end() - 5, got.end());
        EXPECT_EQ(tail, Names(kErase.begin() + 1, kErase.end()));
        EXPECT_TRUE(sim().driveState(c.path).erased);
    }
}

TEST_F(SecureErase, StopsBeforeTheEraseWhenTheDriveCannotBeErased) {
    struct Case {
        const char* path;
        VendorData vd;
        int status;
        Names sent;
        std::vector<float> progress;
        const char* line;  // level 0 unless noted
    } cases[] = {
        // Another drive under a Torrand record: its vendor un-freeze is refused.
        {"/dev/other", vendorData(FAMILY_TORRAND1), STATUS_UNLOCK_FAILED, {kId, kUnfreeze}, {},
         "SSDInterface::secureErase - Failed to un-freeze drive\n"},
        // The drive takes the un-freeze but stays frozen.
        {"/dev/stuck", vendorData(FAMILY_TORRAND1), STATUS_DRIVE_FROZEN, {kId, kUnfreeze, kId}, {33.333336f},
         "SSDInterface::secureErase - Drive Frozen.  Cannot be erased\n"},
        {"/dev/nosec", vendorData(FAMILY_QX2), STATUS_SECURITY_NOT_SUPPORTED, {kId, kId}, {33.333336f},
         "SSDInterface::secureErase - Drive has no security support\n"},
        {"/dev/noid", vendorData(FAMILY_QX3), STATUS_UNLOCK_FAILED, {kId}, {},
         "SSDInterface::secureErase - Failed to get identify data\n"},
        {"/dev/noprep", vendorData(FAMILY_QX3), STATUS_ATA_ERROR, {kId, kId, kSet, kPrep}, {33.333336f},
         "SSDInterface::secureErase - Failed to do secure erase prep\n"},
        {"/dev/sda", VendorData{}, STATUS_IO_ERROR, {}, {},
         "SSDInterface::secureErase - No NAND controller found, exiting\n"},
        {"/dev/sda", vendorData(0), STATUS_DEV_NOT_SUPPORTED, {}, {}, nullptr},
        {"/dev/sda", vendorData(7), STATUS_DEV_NOT_SUPPORTED, {}, {}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + std::string(" status ") + std::to_string(c.status));
        g_progress.clear();
        g_waits.clear();
        clearLog();
        clear(c.path);
        EXPECT_EQ(erase(c.path, c.vd), c.status);
        EXPECT_EQ(names(c.path), c.sent);
        EXPECT_EQ(g_progress, c.progress);
        if (c.line) {
            EXPECT_TRUE(logged(0, c.line));
        }
        EXPECT_FALSE(sim().driveState(c.path).erased);
        // The pause belongs to a drive about to be erased only.
        EXPECT_EQ(g_waits.size(), c.status == STATUS_ATA_ERROR ? 1u : 0u);
    }
    EXPECT_EQ(opens(), closes());
}

// The setting gives 3 bytes where 32 are needed. The password is checked before the device is
// opened, hence zero opens and not just an empty trace.
TEST_F(SecureErase, UnusablePasswordSettingSendsNothing) {
    SettingsFile settings("erase.master.password = 00 11 22\n");  // not 32 bytes
    EXPECT_EQ(erase("/dev/sda", vendorData(FAMILY_TORRAND1)), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(names("/dev/sda").empty());
    EXPECT_EQ(opens(), 0);
}

TEST_F(SecureErase, LockedDriveIsErasedWithoutSettingThePassword) {
    SettingsFile settings("erase.master.password = " + hexOf(kPassword) + "\n");
    struct Case {
        const char* path;
        int status;
        ksim::SecState after;
        const char* line;
    } cases[] = {
        {"/dev/locked", STATUS_SUCCESS, ksim::SecState::SEC1, nullptr},
        {"/dev/stays", STATUS_DRIVE_LOCKED, ksim::SecState::SEC4,
         "SSDInterface::secureErase - Lock remains after secure srase. Check master password.\n"},
        // A master password the drive does not know: the drive refuses the erase.
        {"/dev/foreign", STATUS_ATA_ERROR, ksim::SecState::SEC4,
         "SSDInterface::secureErase - Failed to do secure erase unit\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        clearLog();
        EXPECT_EQ(erase(c.path, vendorData(FAMILY_TORRAND2, TORRAND2_VARIANT_B)), c.status);
        const Names expected = c.status == STATUS_ATA_ERROR ? Names{kId, kId, kPrep, kUnit}
                                                            : Names{kId, kId, kPrep, kUnit, kId};
        EXPECT_EQ(names(c.path), expected);  // no SET PASSWORD, one ERASE UNIT
        EXPECT_TRUE(logged(1, "SSDInterface::secureErase - WARNING: Drive is Locked. Erase may fail.\n"));
        if (c.line) {
            EXPECT_TRUE(logged(0, c.line));
        }
        EXPECT_EQ(state(c.path), c.after);
        EXPECT_EQ(sim().driveState(c.path).erased, c.status != STATUS_ATA_ERROR);
    }
}

TEST_F(SecureErase, MasterPasswordTextIsCutTo32AndZeroPadded) {
    struct Case {
        const char* path;
        const char* text;
        std::string field;
    } cases[] = {
        {"/dev/short", "Secret7", std::string("Secret7") + std::string(25, '\0')},
        {"/dev/long", "0123456789abcdefghijklmnopqrstuvwxyz", "0123456789abcdefghijklmnopqrstuv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        clearLog();
        // The drive knows its own master password only: success shows the field matched.
        EXPECT_EQ(erase(c.path, vendorData(FAMILY_QX2), c.text), STATUS_SUCCESS);
        EXPECT_EQ(names(c.path), (Names{kId, kId, kPrep, kUnit, kId}));
        const auto unit = sent(c.path, kUnit);
        ASSERT_EQ(unit.size(), 1u);
        EXPECT_EQ(passwordField(unit[0]), c.field);
        EXPECT_TRUE(logged(3, "Using master password\n"));
        EXPECT_FALSE(anyLogContains(c.field.c_str()));
    }
}

TEST_F(SecureErase, RefusedAtaEraseIsSentOnceMoreThroughTheScsiSet) {
    struct Case {
        const char* path;
        int status;
    } cases[] = {
        {"/dev/refused", STATUS_SUCCESS},
        {"/dev/refusedtwice", STATUS_IOCTL_FAILED},  // the SCSI set's status for a refused request
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        clearLog();
        EXPECT_EQ(erase(c.path, vendorData(FAMILY_QX3)), c.status);
        const auto unit = sent(c.path, kUnit);
        ASSERT_EQ(unit.size(), 2u);  // one retry, never more
        EXPECT_TRUE(unit[0].failed);
        EXPECT_NE(unit[0].cdb, unit[1].cdb);  // built by the other command set
        EXPECT_EQ(passwordField(unit[1]), passwordField(unit[0]));
        EXPECT_TRUE(logged(0, "Retrying...\n"));
        EXPECT_EQ(sim().driveState(c.path).erased, c.status == STATUS_SUCCESS);
    }
}

// The drive already holds kPassword as its master password, so ERASE UNIT still matches after SET
// PASSWORD has failed. The command list is the full one, which shows that no step is skipped.
TEST_F(SecureErase, FailedSetPasswordDoesNotStopTheErase) {
    SettingsFile settings("erase.master.password = " + hexOf(kPassword) + "\n");
    EXPECT_EQ(erase("/dev/nosetpw", vendorData(FAMILY_QX3)), STATUS_SUCCESS);
    EXPECT_EQ(names("/dev/nosetpw"), kErase);
    // at() throws if the command was never sent, so the test fails cleanly instead of reading past
    // an empty vector.
    EXPECT_TRUE(sent("/dev/nosetpw", kSet).at(0).failed);
    // Linux takes the newer-system branch: the failure is only in the command set's line.
    EXPECT_FALSE(logged(0, "SSDInterface::secureErase - Failed to set password\n"));
    EXPECT_TRUE(logged(3, "SSDCoreSATA::SecuritySetPassword failed with status 37\n"));
    EXPECT_TRUE(sim().driveState("/dev/nosetpw").erased);
}

TEST_F(SecureErase, VendorUnfreezeIsRoutedByBus) {
    struct Case {
        const char* path;
        int status;
        ksim::SecState after;
    } cases[] = {
        {"/dev/t1", STATUS_SUCCESS, ksim::SecState::SEC1},
        {"/dev/qx3", STATUS_SUCCESS, ksim::SecState::SEC1},   // through the SAS bridge
        {"/dev/other", STATUS_ATA_ERROR, ksim::SecState::SEC2},  // not one of the maker's controllers
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SSDInterface::vlnSecurityUnfreeze(c.path, nullptr), c.status);
        EXPECT_EQ(names(c.path), Names{kUnfreeze});
        EXPECT_EQ(state(c.path), c.after);
    }
    clearLog();
    EXPECT_EQ(SSDInterface::vlnSecurityUnfreeze("/dev/none", &captureLog), STATUS_IO_ERROR);
    EXPECT_TRUE(logged(0, "SSDInterface::vlnSecurityUnfreeze - Failed to open device.\n"));
    EXPECT_EQ(opens(), closes() + 1);  // the one that did not open
}
