// SMART services on simulated drives: what reaches the drive (the enable step skipped
// when IDENTIFY word 85 says SMART is on, sent when it is off, tolerated when it fails),
// the routing and failure statuses, and the SMART table of a drive of each family.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ssdcore/SSDFormatSMART.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdinterface_fixture.h"

using namespace sitest;

namespace {

// Each drive stands for one condition. sdg starts with SMART off. sdh fails its first IDENTIFY
// (0xEC) and its first SMART enable (0xB0 with feature 0xD8), once each. sdi fails every SMART
// READ DATA (feature 0xD0). sdf is given no vendor record. /dev/sdz must stay out of this list,
// since the tests use it as a path that does not open.
const char* kFleet = R"([
  {"path": "/dev/sda", "bus": "sata", "family": "sf2", "vendorData": "auto"},
  {"path": "/dev/sdb", "bus": "sata", "family": "torrand1", "variant": 3, "vendorData": "auto"},
  {"path": "/dev/sdc", "bus": "sata", "family": "torrand2", "variant": "A", "vendorData": "auto"},
  {"path": "/dev/sdd", "bus": "sas-bridge", "family": "sarvenal", "vendorData": "auto"},
  {"path": "/dev/sde", "bus": "sata", "family": "qx3", "vendorData": "auto"},
  {"path": "/dev/sdf", "bus": "sata", "family": "other"},
  {"path": "/dev/sdg", "bus": "sata", "family": "qx3", "vendorData": "auto", "smart": {"enabled": false}},
  {"path": "/dev/sdh", "bus": "sata", "family": "qx3", "vendorData": "auto",
   "faults": [{"match": {"command": "0xEC"}, "times": 1, "ataError": {"status": "0x51", "error": "0x04"}},
              {"match": {"command": "0xB0", "feature": "0xD8"}, "times": 1,
               "ataError": {"status": "0x51", "error": "0x04"}}]},
  {"path": "/dev/sdi", "bus": "sata", "family": "qx3", "vendorData": "auto",
   "faults": [{"match": {"command": "0xB0", "feature": "0xD0"}, "times": "always",
               "ataError": {"status": "0x51", "error": "0x04"}}]},
  {"path": "/dev/nvme0n1", "bus": "nvme", "family": "qx3"}
])";

class SmartServices : public SimServices {
protected:
    // Loaded anew before each test, so the one-shot faults of sdh and the disabled state of sdg
    // are fresh whatever other tests did.
    void SetUp() override { load(kFleet); }

    std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // The drive's SMART table as the details pane builds it.
    std::string table(const char* path) {
        VendorData vd{};
        // Only a successful read makes the record count; after a failure the formatter gets null
        // instead of the zeroed struct, which is how sdf gets its table.
        const bool krv = SSDInterface::getVendorData(path, &vd, nullptr, nullptr) == STATUS_SUCCESS;
        // thr is zeroed because it goes to the formatter even when no thresholds are read; data
        // needs no initial value, as the read below fills or zeroes it.
        uint8_t data[SMART_PAGE_SIZE], thr[SMART_PAGE_SIZE] = {};
        EXPECT_EQ(SSDInterface::smartReadAttributes(path, data, nullptr), STATUS_SUCCESS);
        // Thresholds are asked for on SandForce drives alone, which lets the last test demand that
        // the other families do not receive that command.
        if (SSDFormatSMART::isSandForce(krv ? &vd : nullptr, nullptr)) {
            EXPECT_EQ(SSDInterface::smartReadThresholds(path, thr, nullptr), STATUS_SUCCESS);
        }
        return formatSmartTable(krv ? &vd : nullptr, data, thr);
    }
    // name must not be longer than w: the subtraction is unsigned and would wrap to a huge length.
    static std::string pad(const char* name, size_t w) { return std::string(name) + std::string(w - std::strlen(name), ' '); }
};

}  // namespace

TEST_F(SmartServices, EnabledDriveGetsNoEnableCommand) {
    uint8_t page[SMART_PAGE_SIZE];
    // smartReadAttributes runs the enable step itself before reading. That step costs one
    // IDENTIFY, finds SMART on and sends no enable, which leaves the two commands expected here.
    ASSERT_EQ(SSDInterface::smartReadAttributes("/dev/sde", page, capture), STATUS_SUCCESS);
    EXPECT_EQ(names("/dev/sde"), (std::vector<std::string>{"IDENTIFY DEVICE", "SMART READ DATA"}));
    EXPECT_NE(logText().find("SSDInterface::smartEnable: SMART is alread enabled\n"), std::string::npos);
    EXPECT_NE(logText().find("SSDInterface::smartReadAttributes: Got bus type: 1\n"), std::string::npos);
    EXPECT_EQ(page[2], 5);  // first attribute of the QX3 set

    clear("/dev/sde");
    ASSERT_EQ(SSDInterface::smartReadThresholds("/dev/sde", page, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(names("/dev/sde"), (std::vector<std::string>{"IDENTIFY DEVICE", "SMART READ ATTRIBUTE THRESHOLDS"}));
    EXPECT_EQ(page[2], 5);
    // Entries are 12 bytes long and start at byte 2 with the attribute ID. The fifth begins at 2 +
    // 12 * 4 = 50, and in the threshold page the byte after the ID, 51, is the threshold.
    EXPECT_EQ(page[3 + 12 * 4], 10);  // threshold of 171
    EXPECT_EQ(opens(), closes());
}

TEST_F(SmartServices, DisabledDriveIsEnabledFirstAndOnlyOnce) {
    uint8_t page[SMART_PAGE_SIZE];
    ASSERT_EQ(SSDInterface::smartReadAttributes("/dev/sdg", page, capture), STATUS_SUCCESS);
    EXPECT_EQ(names("/dev/sdg"),
              (std::vector<std::string>{"IDENTIFY DEVICE", "SMART ENABLE OPERATIONS", "SMART READ DATA"}));
    EXPECT_NE(logText().find("SSDInterface::smartEnable: Got bus type: 1\n"), std::string::npos);
    clear("/dev/sdg");
    // The enable sent by the first call has changed the drive's state, so this call's IDENTIFY
    // reports SMART on and the enable is left out.
    ASSERT_EQ(SSDInterface::smartReadThresholds("/dev/sdg", page, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(names("/dev/sdg"), (std::vector<std::string>{"IDENTIFY DEVICE", "SMART READ ATTRIBUTE THRESHOLDS"}));
    // With the check skipped the enable is sent whatever IDENTIFY says.
    clear("/dev/sdg");
    // The second argument of 1 skips the check, so no IDENTIFY appears below. SMART is already on
    // by now, and the command goes out all the same.
    EXPECT_EQ(SSDInterface::smartEnable("/dev/sdg", 1, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(names("/dev/sdg"), (std::vector<std::string>{"SMART ENABLE OPERATIONS"}));
}

TEST_F(SmartServices, FailedIdentifyAndEnableDoNotStopTheRead) {
    uint8_t page[SMART_PAGE_SIZE];
    // With IDENTIFY failed, smartEnable cannot tell the state and sends the enable anyway; that
    // fails too, and the read still goes ahead. The call returns the status of the read, so it
    // succeeds despite two failed commands.
    ASSERT_EQ(SSDInterface::smartReadAttributes("/dev/sdh", page, capture), STATUS_SUCCESS);
    const auto cmds = commands("/dev/sdh");
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0].name, "IDENTIFY DEVICE");
    EXPECT_TRUE(cmds[0].failed);
    EXPECT_EQ(cmds[1].name, "SMART ENABLE OPERATIONS");
    EXPECT_TRUE(cmds[1].failed);
    EXPECT_EQ(cmds[2].name, "SMART READ DATA");
    EXPECT_NE(logText().find("SSDInterface::smartEnable: Failed to get identify data (37)\n"), std::string::npos);
    EXPECT_NE(logText().find("SSDInterface::smartReadAttributes: Failed to get enable smart (37)\n"),
              std::string::npos);
    EXPECT_EQ(page[2], 5);
}

TEST_F(SmartServices, FailuresReturnTheirStatusWithAZeroPage) {
    uint8_t page[SMART_PAGE_SIZE];
    // The fill with 0xAA makes sure the zeros found later were written by the service and were not
    // there before.
    std::memset(page, 0xAA, sizeof page);
    EXPECT_EQ(SSDInterface::smartReadAttributes("/dev/sdi", page, nullptr), STATUS_ATA_ERROR);
    for (uint8_t b : page) ASSERT_EQ(b, 0);

    std::memset(page, 0xAA, sizeof page);
    EXPECT_EQ(SSDInterface::smartReadThresholds("/dev/nvme0n1", page, nullptr), STATUS_DEV_NOT_SUPPORTED);
    for (uint8_t b : page) ASSERT_EQ(b, 0);
    EXPECT_EQ(opens(), closes());

    clearLog();
    // The enable step fails at IDENTIFY and again at its own open; its status 28 is logged and
    // passed over, and then the read fails at its open. The four lines are searched for
    // separately, so their order is not checked.
    EXPECT_EQ(SSDInterface::smartReadAttributes("/dev/sdz", page, capture), STATUS_IO_ERROR);
    EXPECT_NE(logText().find("SSDInterface::smartEnable: Failed to get identify data (28)\n"), std::string::npos);
    EXPECT_NE(logText().find("SSDInterface::smartEnable: Failed to open device.\n"), std::string::npos);
    EXPECT_NE(logText().find("SSDInterface::smartReadAttributes: Failed to get enable smart (28)\n"),
              std::string::npos);
    EXPECT_NE(logText().find("SSDInterface::smartReadAttributes: Failed to open device.\n"), std::string::npos);
    clearLog();
    EXPECT_EQ(SSDInterface::smartReadThresholds("/dev/sdz", page, capture), STATUS_IO_ERROR);
    EXPECT_NE(logText().find("SSDInterface::smartReadThresholds: Failed to open device.\n"), std::string::npos);
    // sda has no fault set, so the null buffer alone accounts for this status.
    EXPECT_EQ(SSDInterface::smartReadAttributes("/dev/sda", nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(SmartServices, DriveBehindSasBridgeTakesTheScsiPath) {
    uint8_t page[SMART_PAGE_SIZE];
    ASSERT_EQ(SSDInterface::smartReadAttributes("/dev/sdd", page, capture), STATUS_SUCCESS);
    const auto cmds = commands("/dev/sdd");
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[1].name, "SMART READ DATA");
    // 0x85 is the opcode of ATA PASS-THROUGH(16). The bus type 2 in the log tells which branch was
    // taken, where the SATA drives log 1.
    EXPECT_EQ(cmds[1].cdb0, 0x85);
    EXPECT_NE(logText().find("SSDInterface::smartReadAttributes: Got bus type: 2\n"), std::string::npos);
    EXPECT_EQ(page[2], 5);
}

TEST_F(SmartServices, SandForceTableHasThresholdsAndHidesItsInternalAttributes) {
    const auto l = lines(table("/dev/sda"));
    ASSERT_EQ(l.size(), 29u);  // header and 30 attributes less 233 and 234
    EXPECT_EQ(l[0], " ID " + pad("ATTRIBUTE", 34) + "\tSTATUS\tVALUE\tWORST\tTHRESHOLD\tUPDATED\tRAW");
    // UPDATED follows bit 1 of the status word: 0x000f has it set and gives Always, while 0x0030
    // of attribute 174 has it clear and gives Offline. Both words are padded to eight characters.
    EXPECT_EQ(l[1], "  1 " + pad("Raw Read Error Rate", 34) + "\t0x000f\t120\t120\t050\tAlways  \t0/61010352");
    EXPECT_EQ(l[3], "  9 " + pad("Power-On Hours", 34) + "\t0x0032\t100\t100\t000\tAlways  \t1234h+02m+03.456s");
    EXPECT_EQ(l[10], "174 " + pad("Unexpected Power Loss", 34) + "\t0x0030\t000\t000\t000\tOffline \t17");
    EXPECT_EQ(l[16], "194 " + pad("Temperature Celsius", 34) + "\t0x0022\t030\t045\t000\tAlways  \t30 (Min/Max 18/45)");
    EXPECT_EQ(l[24], "231 " + pad("SSD Life Left", 34) + "\t0x0013\t099\t099\t010\tAlways  \t0");
    EXPECT_EQ(l[25], "232 " + pad("Available Reserved Space", 34) + "\t0x0033\t100\t100\t010\tAlways  \t0");
    // 235 directly after 232 shows that 233 and 234 were dropped from the rows and not left as
    // blanks.
    EXPECT_EQ(l[26], "235 " + pad("Power Fail Backup Health", 34) + "\t0x0033\t000\t000\t000\tAlways  \t0");
    EXPECT_EQ(l[28], "242 " + pad("Lifetime Reads to Host", 34) + "\t0x0032\t000\t000\t000\tAlways  \t2210");
}

TEST_F(SmartServices, TablesOfTheOtherFamilies) {
    // Names depend on the family: 230 is power loss protection on sdd but write throttling on sde,
    // and 232 is reserved space on sdb but lifetime writes on sdc. The temperature VALUE on sdd is
    // 100 less the raw degrees: raw 29 gives 071.
    const struct {
        const char* path;
        size_t rows;
        size_t width;
        std::vector<std::pair<size_t, std::string>> expect;  // row index, text after the id
    } cases[] = {
        {"/dev/sdb", 8, 24,
         {{1, "  1 Raw Read Error Rate     \t0x000b\t100\t100\t0"},
          {7, "232 Available Reserved Space\t0x0013\t100\t100\t100"},
          {8, "233 Remaining Life          \t0x0013\t096\t096\t96"}}},
        {"/dev/sdc", 8, 25,
         {{4, "  5 Re-Allocated Sector Count\t0x0013\t100\t100\t0"},
          {5, "  9 Power-On Hours           \t0x0013\t100\t100\t2210"},
          {7, "232 Lifetime Writes From Host\t0x0013\t100\t100\t5212"}}},
        {"/dev/sdd", 30, 50,
         {{10, "190 " + pad("Temperature", 50) + "\t0x0022\t071\t060\t29"},
          {14, "198 " + pad("Host reads (GB)", 50) + "\t0x0032\t100\t100\t31337"},
          {25, "230 " + pad("Power Loss Protection", 50) + "\t0x0033\t100\t100\t1"},
          {26, "233 " + pad("Lifetime remaining", 50) + "\t0x0033\t099\t099\t99"},
          {29, "249 " + pad("Total NAND programming count (GB)", 50) + "\t0x0032\t100\t100\t30115"}}},
        {"/dev/sde", 30, 50,
         {{5, "171 " + pad("Available OP sector count", 50) + "\t0x0033\t100\t100\t880000"},
          {24, "224 " + pad("In warranty", 50) + "\t0x0032\t100\t100\t1"},
          {25, "230 " + pad("Write throttling activation flag", 50) + "\t0x0032\t100\t100\t0"},
          {26, "233 " + pad("Lifetime remaining", 50) + "\t0x0033\t099\t099\t99"},
          {29, "249 " + pad("Total NAND programming count (pages)", 50) + "\t0x0032\t100\t100\t1310720"}}},
        {"/dev/sdf", 8, 24,
         {{1, "  1 Unknown                 \t0x002f\t100\t100\t0"},
          {2, "  5 Retired Block Count     \t0x0033\t100\t100\t0"},
          {6, "194 Unknown                 \t0x0022\t066\t052\t34"},
          {8, "241 Unknown                 \t0x0032\t099\t099\t9032144"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto l = lines(table(c.path));
        // Fatal, because the rows are indexed below; it also leaves the loop, so later drives go
        // unchecked after a wrong count. The extra one is the header, which makes row 1 the first
        // attribute.
        ASSERT_EQ(l.size(), c.rows + 1);
        EXPECT_EQ(l[0], " ID " + pad("ATTRIBUTE", c.width) + "\tSTATUS\tVALUE\tWORST\tRAW");
        for (const auto& [row, text] : c.expect) EXPECT_EQ(l[row], text);
        // No drive but a SandForce one is asked for thresholds.
        for (const auto& n : names(c.path)) EXPECT_NE(n, "SMART READ ATTRIBUTE THRESHOLDS");
    }
}
