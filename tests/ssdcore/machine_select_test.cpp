// The machine of a program started for simulated drives: the fleet file's, never the
// real drives when that fleet cannot be loaded. The platform layer itself reads no
// environment: only a program's main installs a fleet.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "ssdcore/SSDStatus.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/platform.h"
#include "ssdcore/platform/sim/fleet_machine.h"
#include "tests/support/temp_dir.h"

namespace {

class MachineSelect : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }
    void TearDown() override {
        unsetenv("KESTRUM_SIM_FLEET");
        kplatform::setMachine(nullptr);
    }
    // What a front end's main does when started for the fleet.
    std::string choose(const std::string& fleetPath) {
        std::string error;
        kplatform::setMachine(ksim::fleetMachine(fleetPath, &error));
        return error;
    }
    std::string writeFleet() {
        const std::string fleet = dir_ + "/fleet.json";
        std::ofstream(fleet) << R"({"drives": [
            {"path": "/dev/sim/krv0", "family": "SF2", "model": "KRV SSD Vireo II 240GB", "serial": "S0",
             "firmware": "2.06", "capacity": "240GB", "sfConfigId": "2B0206KRV"},
            {"path": "/dev/sim/krv1", "family": "QX3", "model": "KRV SSD Quill III 512GB", "serial": "S1",
             "firmware": "Q3R10", "capacity": "512GB"}]})";
        return fleet;
    }
    ktest::TempDir tmp_{"kestrum-select"};
    std::string dir_ = tmp_.path();
};

std::vector<std::string> listed() {
    char names[PLATFORM_MAX_DRIVES][PLATFORM_DRIVE_NAME_LEN] = {};
    int count = -1;
    EXPECT_EQ(platform_list_physical_drives(names, &count, nullptr), STATUS_SUCCESS);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.emplace_back(names[i]);
    return out;
}

TEST_F(MachineSelect, FleetFileBecomesTheMachine) {
    EXPECT_EQ(choose(writeFleet()), "");
    EXPECT_EQ(listed(), (std::vector<std::string>{"/dev/sim/krv0", "/dev/sim/krv1"}));

    PlatformDevice* dev = nullptr;
    ASSERT_EQ(platform_dev_open("/dev/sim/krv1", &dev, nullptr), STATUS_SUCCESS);
    int bus = 0;
    EXPECT_EQ(platform_get_bus_type(dev, &bus, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(bus, BUS_SATA);
    uint64_t bytes = 0;
    EXPECT_EQ(platform_get_drive_capacity(dev, &bytes, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 512000000000ull);
    EXPECT_EQ(platform_dev_close(dev, nullptr), STATUS_SUCCESS);
    // A real device path does not exist on the simulated machine.
    EXPECT_EQ(platform_dev_open("/dev/sda", &dev, nullptr), STATUS_IO_ERROR);
}

TEST_F(MachineSelect, UnloadableFleetGivesAMachineWithoutDrives) {
    for (const std::string& fleet : {dir_ + "/missing.json", dir_ + "/broken.json"}) {
        SCOPED_TRACE(fleet);
        std::ofstream(dir_ + "/broken.json") << "{ not json";
        EXPECT_NE(choose(fleet), "");  // the main has the reason to report
        EXPECT_TRUE(listed().empty());
        PlatformDevice* dev = nullptr;
        // Were the real machine chosen, a root test run would open the host's disk.
        EXPECT_EQ(platform_dev_open("/dev/sda", &dev, nullptr), STATUS_IO_ERROR);
        EXPECT_EQ(dev, nullptr);
    }
}

// A fleet in the environment reaches no drive-core call: a program that did not install
// it runs on the platform layer's default, the running kernel's disks, which no
// simulated path names.
TEST_F(MachineSelect, TheEnvironmentAloneChoosesNothing) {
    setenv("KESTRUM_SIM_FLEET", writeFleet().c_str(), 1);
    kplatform::setMachine(nullptr);
    for (const std::string& path : listed()) EXPECT_EQ(path.rfind("/dev/sim/", 0), std::string::npos) << path;
}

}  // namespace
