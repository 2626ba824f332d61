// The demo fleet in the repository loads and holds the drives the demo shows: both
// SandForce generations without vendor data, early and later first-generation
// Torrand firmware, a second-generation Torrand drive, a Sarvenal drive with a
// supercapacitor, QX2 and QX3 drives with vendor strings (the configuration
// identifiers the update server knows them by), the two bridges, a SAS drive with a
// vendor-data record, a record of version 5, another maker's drive, a system drive
// and a boot stick.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "ssdcore/maker_data.h"
#include "sim_test_fixture.h"

using namespace simtest;

namespace {

bool hasVendorData(const std::vector<uint8_t>& id) {
    const uint8_t* r = id.data() + 2 * 129;
    return (r[0] | r[1] << 8 | r[2] << 16 | static_cast<uint32_t>(r[3]) << 24) == kmaker::kVendorDataSignature;
}

bool makers(const std::vector<uint8_t>& id) {
    const uint32_t oui = static_cast<uint32_t>(word(id, 108) & 0x0FFF) << 12 | word(id, 109) >> 4;
    return word(id, 108) >> 12 == 5 && oui == kmaker::kOui;
}

class DemoFleet : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("demofleet-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(std::filesystem::path(KESTRUM_SOURCE_DIR) / "demo/fleet.json", dir / "fleet.json",
                                   std::filesystem::copy_options::overwrite_existing);
        std::string error;
        m = ksim::loadSimFleetFile((dir / "fleet.json").string(), &error);
        ASSERT_NE(m, nullptr) << error;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::filesystem::path dir;
    std::unique_ptr<ksim::SimMachine> m;
};

TEST_F(DemoFleet, HoldsTheDrivesTheDemoShows) {
    struct Expect {
        const char* path;
        bool vendorData;
        uint8_t version;  // of the record, when there is one
    } expect[] = {
        {"/dev/sda", false, 0}, {"/dev/sdb", false, 0}, {"/dev/sdc", false, 0}, {"/dev/sdd", false, 0},
        {"/dev/sde", false, 0}, {"/dev/sdf", false, 0}, {"/dev/sdg", false, 0}, {"/dev/sdh", false, 0},
        {"/dev/sdi", false, 0}, {"/dev/sdj", true, 4},  {"/dev/sdk", true, 5},
    };
    for (const auto& e : expect) {
        SCOPED_TRACE(e.path);
        const auto id = identify(*m, e.path);
        EXPECT_TRUE(makers(id));
        EXPECT_EQ(hasVendorData(id), e.vendorData);
        if (e.vendorData) {
            EXPECT_EQ(id[2 * 129 + 5], e.version);
        }
    }
    EXPECT_FALSE(makers(identify(*m, "/dev/sdl")));
    EXPECT_EQ(ataString(identify(*m, "/dev/sdg"), 129, 4), "B2A10C05");
    EXPECT_EQ(ataString(identify(*m, "/dev/sdi"), 129, 11), "KRV_PCIE_480G_PX3_QX3 ");

    // Legacy traits.
    EXPECT_EQ(ataString(identify(*m, "/dev/sdc"), 23, 4)[0], 'E');  // early Torrand firmware
    EXPECT_EQ(pioIn(*m, "/dev/sdd", 0xFE, 0x04, 1, 0, 512).data[0], 'E');
    EXPECT_EQ(ataString(identify(*m, "/dev/sde"), 27, 20), kmaker::kTorrand2ModelA);
    EXPECT_EQ(pioIn(*m, "/dev/sdf", 0xFE, 0x04, 1, 0, 512).data[0], 'C');
    EXPECT_EQ(pioIn(*m, "/dev/sdf", 0xFE, 0x07, 1, 0, 512).data[0], 1);  // supercap charged
    for (const char* sf : {"/dev/sda", "/dev/sdb"}) {
        std::vector<uint8_t> key(512);
        key[1] = 0xC0;  // action C000h: diagnostic information
        ASSERT_TRUE(ataOk(pioOut(*m, sf, 0xB0, 0xD6, 1, 0xC24FE0, key)));
        const Reply d = pioIn(*m, sf, 0xB0, 0xD5, 1, 0xC24FE1, 512);
        EXPECT_EQ(d.data[16], sf[7] == 'a' ? '2' : '1');  // generation in the configuration ID
        EXPECT_EQ(std::string(d.data.begin() + 240, d.data.begin() + 248),
                  std::string(reinterpret_cast<const char*>(kmaker::kSandForceSignature), 8));
    }

    // Bridges.
    const uint8_t inq[6] = {0x12, 0x00, 0x00, 0x00, 0x60, 0x00};
    const Reply sas = send(*m, "/dev/sdj", inq, 6, DataDir::FromDevice, 96);
    EXPECT_EQ(std::string(sas.data.begin() + 45, sas.data.begin() + 48), "103");
    EXPECT_EQ(pioIn(*m, "/dev/sdi", 0xB0, 0xD6, 0, 0xE1AA, 512).data[4], '1');

    // The system drive and the boot stick.
    std::vector<std::string> devices, disks;
    ASSERT_EQ(m->systemDevices(&devices), 0);
    ASSERT_FALSE(devices.empty());
    ASSERT_EQ(m->disksOfVolume(devices.front(), &disks), 0);
    EXPECT_EQ(disks, std::vector<std::string>{"/dev/sda"});
    kplatform::BlockDeviceInfo info;
    ASSERT_TRUE(m->blockDeviceInfo("sdm", &info));
    EXPECT_TRUE(info.removable && info.usb);
    EXPECT_EQ(m->volumesOfDisk("/dev/sdm").front().fsType, "vfat");
}

TEST_F(DemoFleet, EraseTakesAFewSeconds) {
    // Word 89 = 1 (two minutes) at the demo's time scale.
    EXPECT_EQ(word(identify(*m, "/dev/sdl"), 89), 1);
    EXPECT_GE(m->timeScale() * 120, 2.0);
    EXPECT_LE(m->timeScale() * 120, 10.0);
}

}  // namespace
