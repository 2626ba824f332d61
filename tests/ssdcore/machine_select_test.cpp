// The platform layer picks its machine at first use: the simulated fleet named by
// $KESTRUM_SIM_FLEET, and never the real drives when that fleet cannot be loaded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "ssdcore/SSDStatus.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/platform.h"
#include "ssdcore/platform/sim/sim_machine.h"

namespace {

class MachineSelect : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kestrum-select-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        unsetenv("KESTRUM_SIM_FLEET");
        kplatform::setMachine(nullptr);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Drops the current machine so that the next platform call chooses again.
    void choose(const std::string& fleetPath) {
        setenv("KESTRUM_SIM_FLEET", fleetPath.c_str(), 1);
        kplatform::setMachine(nullptr);
    }
    std::string dir_;
};

std::vector<std::string> listed() {
    char names[PLATFORM_MAX_DRIVES][PLATFORM_DRIVE_NAME_LEN] = {};
    int count = -1;
    EXPECT_EQ(platform_list_physical_drives(names, &count, nullptr), STATUS_SUCCESS);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.emplace_back(names[i]);
    return out;
}

TEST_F(MachineSelect, FleetFileInTheEnvironmentBecomesTheMachine) {
    const std::string fleet = dir_ + "/fleet.json";
    std::ofstream(fleet) << R"({"drives": [
        {"path": "/dev/sim/krv0", "family": "SF2", "model": "KRV SSD Vireo II 240GB", "serial": "S0",
         "firmware": "2.06", "capacity": "240GB", "sfConfigId": "2B0206KRV"},
        {"path": "/dev/sim/krv1", "family": "QX3", "model": "KRV SSD Quill III 512GB", "serial": "S1",
         "firmware": "Q3R10", "capacity": "512GB"}]})";
    choose(fleet);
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
        choose(fleet);
        EXPECT_TRUE(listed().empty());
        PlatformDevice* dev = nullptr;
        // Were the real machine chosen, a root test run would open the host's disk.
        EXPECT_EQ(platform_dev_open("/dev/sda", &dev, nullptr), STATUS_IO_ERROR);
        EXPECT_EQ(dev, nullptr);
    }
}

}  // namespace
