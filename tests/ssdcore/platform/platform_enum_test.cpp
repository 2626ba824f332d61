// Drive listing, bus and class, system drives and capacity over a scripted machine.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform_test_fixture.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/platform/platform.h"

namespace {

class Enumeration : public ::testing::Test {
protected:
    void SetUp() override { m = &ptest::installFakeMachine(); }
    void TearDown() override {
        for (PlatformDevice* d : open_) platform_dev_close(d, nullptr);
        ptest::uninstallMachine();
    }
    PlatformDevice* openDev(const char* path) {
        PlatformDevice* d = nullptr;
        EXPECT_EQ(platform_dev_open(path, &d, nullptr), STATUS_SUCCESS);
        open_.push_back(d);
        ptest::clearLog();
        return d;
    }
    std::vector<std::string> listed() {
        char names[PLATFORM_MAX_DRIVES][PLATFORM_DRIVE_NAME_LEN];
        int count = -1;
        EXPECT_EQ(platform_list_physical_drives(names, &count, ptest::captureLog), STATUS_SUCCESS);
        return std::vector<std::string>(names, names + count);
    }

    ptest::FakeMachine* m = nullptr;
    std::vector<PlatformDevice*> open_;
};

TEST_F(Enumeration, ListsWholeDisksInTheOrderGiven) {
    m->names = {"loop0", "sdb", "dm-0", "nvme0n1", "md127", "sr0", "zram0", "ram0", "sda", "mmcblk0", "vda", "nbd3"};
    EXPECT_EQ(listed(), (std::vector<std::string>{"/dev/sdb", "/dev/nvme0n1", "/dev/sda", "/dev/mmcblk0", "/dev/vda"}));

    // The machine's own path for a name wins; one that does not fit a slot is left out.
    m->addDisk("sdb", "scsi", "ATA");
    m->infos["sdb"].path = "/dev/sdb";
    m->names = {"sdb", "cciss!c0d0", std::string(40, 'x')};
    m->addDisk("cciss!c0d0", "scsi", "HP");
    m->infos["cciss!c0d0"].path = "/dev/cciss/c0d0";
    EXPECT_EQ(listed(), (std::vector<std::string>{"/dev/sdb", "/dev/cciss/c0d0"}));
}

TEST_F(Enumeration, ListsAtMostSixty) {
    for (int i = 0; i < 70; ++i) m->names.push_back("sd" + std::to_string(i));
    const std::vector<std::string> got = listed();
    ASSERT_EQ(got.size(), 60u);
    EXPECT_EQ(got.front(), "/dev/sd0");
    EXPECT_EQ(got.back(), "/dev/sd59");
}

TEST_F(Enumeration, EmptyListIsNoFailure) {
    EXPECT_TRUE(listed().empty());
    EXPECT_TRUE(ptest::hasLine(3, "error = 2\n"));
    int count = 5;
    EXPECT_EQ(platform_list_physical_drives(nullptr, &count, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(count, 0);
}

TEST_F(Enumeration, BusTypeAndClass) {
    struct Case {
        const char* name;
        const char* subsystem;
        const char* vendor;
        int transport;  // as the machine found the host
        int bus;
        int regClass;
    };
    const Case cases[] = {
        {"sda", "scsi", "ATA", 11, BUS_SATA, REGCLASS_ATA},               // libata
        {"sdc", "scsi", "KRVSCSI", 1, BUS_SCSI, REGCLASS_SCSI_DISK},      // SCSI host adapter
        {"sdd", "scsi", "ATA", 10, BUS_SCSI, REGCLASS_SCSI_DISK},         // SATA disk a SAS HBA translates
        {"sde", "scsi", "KRV", 8, BUS_SCSI, REGCLASS_SCSI_DISK},          // RAID
        {"sdf", "scsi", "JMicron", 7, BUS_UNKNOWN, REGCLASS_UNKNOWN},     // USB bridge
        {"sdg", "scsi", "ATA", 7, BUS_UNKNOWN, REGCLASS_UNKNOWN},         // USB-SATA bridge that says ATA
        {"sdh", "scsi", "LIO-ORG", 9, BUS_UNKNOWN, REGCLASS_UNKNOWN},     // iSCSI
        {"sdi", "scsi", "HP", 6, BUS_UNKNOWN, REGCLASS_UNKNOWN},          // Fibre Channel
        {"nvme0n1", "nvme", "", 17, BUS_UNKNOWN, REGCLASS_UNKNOWN},
        {"vda", "virtio", "0x1af4", 14, BUS_UNKNOWN, REGCLASS_UNKNOWN},
        {"mmcblk0", "mmc", "", 13, BUS_UNKNOWN, REGCLASS_UNKNOWN},
    };
    for (const Case& c : cases) {
        m->addDisk(c.name, c.subsystem, c.vendor, "MODEL", c.transport);
        PlatformDevice* d = openDev(("/dev/" + std::string(c.name)).c_str());
        int bus = 0;
        EXPECT_EQ(platform_get_bus_type(d, &bus, ptest::captureLog), STATUS_SUCCESS) << c.name;
        EXPECT_EQ(bus, c.bus) << c.name;
        EXPECT_TRUE(ptest::hasLine(3, "Bus Type: " + std::to_string(c.transport) + "\n")) << c.name;
        EXPECT_EQ(ptest::hasLine(3, "Bus type detected as SATA\n"), c.bus == BUS_SATA) << c.name;
        EXPECT_EQ(ptest::hasLine(3, "Bus type detected as SCSI\n"), c.bus == BUS_SCSI) << c.name;
        EXPECT_TRUE(ptest::hasLine(3, "_isWin8orHigher: OS Version: 6.1.0\n")) << c.name;
        EXPECT_EQ(getDevice_RegName_info(d, ptest::captureLog), c.regClass) << c.name;
    }
}

TEST_F(Enumeration, BusTypeFailures) {
    int bus = 0;
    EXPECT_EQ(platform_get_bus_type(nullptr, &bus, ptest::captureLog), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(bus, BUS_UNKNOWN);
    EXPECT_TRUE(ptest::hasLine(0, "Open device Handle failed\n"));
    PlatformDevice closed{-1, {}};
    EXPECT_EQ(platform_get_bus_type(&closed, &bus, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(getDevice_RegName_info(&closed, nullptr), STATUS_INVALID_PARAMETER);

    // A descriptor the machine does not know (closed behind the cell's back).
    PlatformDevice stale{99, {}};
    bus = 0;
    EXPECT_EQ(platform_get_bus_type(&stale, &bus, ptest::captureLog), STATUS_SUCCESS);
    EXPECT_EQ(bus, BUS_UNKNOWN);
    EXPECT_TRUE(ptest::hasLine(0, "platform_get_bus_type invalid handle value\n"));

    // Opened, but the machine knows nothing about it (a regular file, say).
    PlatformDevice* d = openDev("/tmp/image.raw");
    bus = 0;
    EXPECT_EQ(platform_get_bus_type(d, &bus, ptest::captureLog), STATUS_IOCTL_FAILED);
    EXPECT_EQ(bus, BUS_UNKNOWN);
    EXPECT_TRUE(ptest::hasLine(0, "platform_get_bus_type Ioctl error\n"));
    EXPECT_EQ(getDevice_RegName_info(d, ptest::captureLog), REGCLASS_NOT_FOUND);
    EXPECT_TRUE(ptest::hasLine(0, "getDevice_RegName_info: Failed Get Device Number.\n"));
}

TEST_F(Enumeration, Capacity) {
    PlatformDevice* d = openDev("/dev/sda");
    m->size = 240057409536ull;
    uint64_t bytes = 1;
    EXPECT_EQ(platform_get_drive_capacity(d, &bytes, ptest::captureLog), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 240057409536ull);

    m->sizeErrno = ENOTTY;
    EXPECT_EQ(platform_get_drive_capacity(d, &bytes, ptest::captureLog), STATUS_IO_ERROR);
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(ptest::hasLine(0, "platform: Get capacity failed: 25"));

    bytes = 1;
    PlatformDevice closed{-1, {}};
    EXPECT_EQ(platform_get_drive_capacity(&closed, &bytes, ptest::captureLog), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(ptest::hasLine(0, "Open device failed\n"));
}

TEST_F(Enumeration, SystemDrives) {
    char names[PLATFORM_SYSTEM_NAMES_PER_VOLUME][PLATFORM_SYSTEM_NAME_LEN];
    int count = -1;
    // The root over two disks, /boot on one of them, a swap on a third: each disk once,
    // the root's first, then the root volume.
    m->systemDeviceList = {"/dev/dm-0", "/dev/sda1", "/dev/sdc2"};
    m->volumes["/dev/dm-0"] = {"/dev/nvme0n1", "/dev/sda"};
    m->volumes["/dev/sda1"] = {"/dev/sda"};
    m->volumes["/dev/sdc2"] = {"/dev/sdc"};
    EXPECT_EQ(platform_get_system_drives(names, &count, ptest::captureLog), STATUS_SUCCESS);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(names[0], "/dev/nvme0n1");
    EXPECT_STREQ(names[1], "/dev/sda");
    EXPECT_STREQ(names[2], "/dev/sdc");
    EXPECT_STREQ(names[3], "/dev/dm-0");

    // A root on an md array of twelve disks and /boot on a thirteenth: every disk is
    // listed, then the root volume.
    m->systemDeviceList = {"/dev/md0", "/dev/sdz1"};
    for (int i = 0; i < 12; ++i)
        m->volumes["/dev/md0"].push_back("/dev/sd" + std::string(1, static_cast<char>('a' + i)));
    m->volumes["/dev/sdz1"] = {"/dev/sdz"};
    EXPECT_EQ(platform_get_system_drives(names, &count, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(count, 14);
    EXPECT_STREQ(names[11], "/dev/sdl");
    EXPECT_STREQ(names[12], "/dev/sdz");
    EXPECT_STREQ(names[13], "/dev/md0");

    // More disks than the list holds: no answer rather than a list that misses some.
    m->volumes["/dev/md0"].clear();
    for (int i = 0; i <= PLATFORM_SYSTEM_MAX_DISKS; ++i) m->volumes["/dev/md0"].push_back("/dev/d" + std::to_string(i));
    EXPECT_EQ(platform_get_system_drives(names, &count, ptest::captureLog), STATUS_IO_ERROR);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(ptest::hasLine(0, "platform_get_system_drives: 66 disks hold the system, more than the 64 the "
                                  "list holds\n"));

    // The root's disks cannot be found: no answer at all.
    m->systemDeviceList = {"/dev/sdq1"};
    EXPECT_EQ(platform_get_system_drives(names, &count, ptest::captureLog), STATUS_IO_ERROR);
    EXPECT_TRUE(ptest::hasLine(0, "platform_get_system_drives: Could not find system drive. (2)\n"));

    m->systemErrno = ENODEV;
    EXPECT_EQ(platform_get_system_drives(names, &count, ptest::captureLog), STATUS_IO_ERROR);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(ptest::hasLine(0, "platform_get_system_drives: Could not find system drive. (19)\n"));
}

TEST_F(Enumeration, DiskNamesOfAVolume) {
    char names[2 * PLATFORM_SYSTEM_NAMES_PER_VOLUME][PLATFORM_SYSTEM_NAME_LEN];
    m->volumes["/dev/sda2"] = {"/dev/sda"};
    int count = 0;
    EXPECT_EQ(platform_get_physical_drive_names("/dev/sda2", names, &count, ptest::captureLog), STATUS_SUCCESS);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(names[0], "/dev/sda");
    EXPECT_STREQ(names[1], "/dev/sda2");
    EXPECT_EQ(m->opened, std::vector<std::string>{"/dev/sda2"});
    EXPECT_TRUE(ptest::hasLine(3, "platform_get_physical_drive_names: Calling IOCTL. Bufsize: 64\n"));
    EXPECT_EQ(m->closed.size(), 1u);  // the volume is closed again

    // The list is appended to: a second volume goes after the first one's entries.
    m->volumes["/dev/sdb1"] = {"/dev/sdb"};
    EXPECT_EQ(platform_get_physical_drive_names("/dev/sdb1", names, &count, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(names[2], "/dev/sdb");
    EXPECT_STREQ(names[3], "/dev/sdb1");

    // A volume path longer than a slot is cut to 199 characters.
    const std::string longPath = "/dev/mapper/" + std::string(250, 'v');
    m->volumes[longPath] = {"/dev/sdc"};
    count = 0;
    EXPECT_EQ(platform_get_physical_drive_names(longPath.c_str(), names, &count, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(std::string(names[1]), longPath.substr(0, 199));
}

TEST_F(Enumeration, DiskNamesFailures) {
    char names[PLATFORM_SYSTEM_NAMES_PER_VOLUME][PLATFORM_SYSTEM_NAME_LEN];
    int count = 0;
    m->openErrno = EACCES;
    EXPECT_EQ(platform_get_physical_drive_names("/dev/sda2", names, &count, ptest::captureLog), STATUS_IO_ERROR);
    EXPECT_TRUE(ptest::hasLine(0, "platform_get_physical_drive_names: Could not open device. (13)\n"));
    m->openErrno = 0;
    m->volumeErrno = ENOTBLK;
    EXPECT_EQ(platform_get_physical_drive_names("/dev/sda2", names, &count, ptest::captureLog), STATUS_IO_ERROR);
    EXPECT_TRUE(ptest::hasLine(0, "platform_get_physical_drive_names: Could not find system drive. (15)\n"));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(m->closed.size(), 1u);
}

TEST_F(Enumeration, UserAdminIsTheMachines) {
    m->admin = false;
    EXPECT_FALSE(platform_is_user_admin());
    m->admin = true;
    EXPECT_TRUE(platform_is_user_admin());
}

}  // namespace
