// The supercapacitor test against simulated drives: which drives get the command, on
// which command set, and how the drive's result page becomes a status.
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
const std::string kTest = "SUPERCAPACITOR TEST";

const VendorData kSarvenal = vendorData(FAMILY_TORRAND2, TORRAND2_VARIANT_SARVENAL);

class Supercap : public SimServices {
protected:
    void SetUp() override {
        // The drive answers byte 0 = result and a measured hold-up time in byte 1, so a
        // passing page always has other bytes set too.
        load(R"([
          {"path": "/dev/sata", "family": "sarvenal", "variant": "C"},
          {"path": "/dev/sas", "family": "sarvenal", "variant": "R", "bus": "sas-bridge"},
          {"path": "/dev/weak", "family": "sarvenal", "supercap": {"result": 2}},
          {"path": "/dev/empty", "family": "sarvenal", "supercap": {"result": 0}},
          {"path": "/dev/fault", "family": "sarvenal",
           "faults": [{"match": {"command": "0xFE", "feature": "0x07"},
                       "ataError": {"status": "0x51", "error": "0x04"}}]},
          {"path": "/dev/t2a", "family": "torrand2", "variant": "A"},
          {"path": "/dev/usb", "bus": "usb", "family": "sarvenal"}
        ])");
        clearLog();
    }
};

}  // namespace

TEST_F(Supercap, DriveResultBecomesTheStatus) {
    struct Case {
        const char* path;
        VendorData vd;
        int status;
        Names sent;
    } cases[] = {
        {"/dev/sata", kSarvenal, STATUS_SUCCESS, {kTest}},
        {"/dev/sas", kSarvenal, STATUS_SUCCESS, {kTest}},  // ATA PASS-THROUGH through the bridge
        {"/dev/weak", kSarvenal, STATUS_SUPERCAP_TEST_FAILED, {kTest}},
        {"/dev/empty", kSarvenal, STATUS_SUPERCAP_TEST_FAILED, {kTest}},
        {"/dev/fault", kSarvenal, STATUS_ATA_ERROR, {kTest}},
        // Only the Sarvenal variant of the second Torrand generation has the capacitor.
        {"/dev/t2a", vendorData(FAMILY_TORRAND2, TORRAND2_VARIANT_A), STATUS_DEV_NOT_SUPPORTED, {}},
        {"/dev/sata", vendorData(FAMILY_TORRAND1, TORRAND2_VARIANT_SARVENAL), STATUS_DEV_NOT_SUPPORTED, {}},
        {"/dev/sata", VendorData{}, STATUS_IO_ERROR, {}},
        // The maker's drive behind a USB bridge: opened and closed, nothing sent.
        {"/dev/usb", kSarvenal, STATUS_DEV_NOT_SUPPORTED, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + std::string(" status ") + std::to_string(c.status));
        clear(c.path);
        EXPECT_EQ(SSDInterface::runPowerLossProtectionTest(c.path, &c.vd, &captureLog), c.status);
        const auto got = commands(c.path);
        ASSERT_EQ(got.size(), c.sent.size());
        if (!got.empty()) {
            EXPECT_EQ(got[0].name, c.sent[0]);
            EXPECT_EQ(got[0].ata, true);
        }
    }
    EXPECT_EQ(opens(), closes());
    EXPECT_TRUE(logged(3, "SSDInterface::runPowerLossProtectionTest: Got bus type: 1\n"));
    EXPECT_TRUE(logged(3, "SSDInterface::runPowerLossProtectionTest: Got bus type: 2\n"));
    EXPECT_TRUE(logged(0, "SSDInterface::runPowerLossProtectionTest: No NAND controller found\n"));
}

TEST_F(Supercap, DriveThatDoesNotOpen) {
    EXPECT_EQ(SSDInterface::runPowerLossProtectionTest("/dev/none", &kSarvenal, &captureLog), STATUS_IO_ERROR);
    EXPECT_TRUE(logged(0, "SSDInterface::runPowerLossProtectionTest: Failed to open device.\n"));
}
