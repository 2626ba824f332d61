// The Linux machine: sysfs facts and the disks under "/" over a fake sysfs/procfs tree
// (partitions, md and dm stacks, USB), and the real ioctl error paths on /dev/null.
#include "ssdcore/platform/linux/linux_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform_test_fixture.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/platform/platform.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own tree: SetUp writes the files and links, then builds a machine whose sysfs
// and procfs roots lie in the temporary directory, while "/dev" is only the prefix of the paths it
// reports. Tests may add disks, holders or a mountinfo after SetUp, because the machine is
// expected to find them at the next call.
class FakeSysfs : public ::testing::Test {
protected:
    // Declared before machine, so it is destroyed after it and outlives the object that reads the
    // tree.
    ktest::TempDir tmp_{"kestrum-sysfs"};
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        root = tmp_.path();
        sys = root + "/sys";
        const std::string scsiBus = sys + "/bus/scsi";
        fs::create_directories(scsiBus);

        // A SATA disk behind libata with two partitions.
        const std::string ata = sys + "/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
        // The vendor is padded to eight characters as SCSI has it, and write() adds a newline;
        // DeviceFacts expects plain "ATA", so both must be stripped on reading.
        scsiDevice(ata, "ATA     ", "KRV-SSD-ALPHA-12", "01A1", scsiBus);
        disk(ata + "/block/sda", ata, 131072, {"sda1", "sda2"});
        // A disk behind a USB bridge, one partition.
        const std::string usb = sys + "/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
        scsiDevice(usb, "JMicron ", "Generic", "0508", scsiBus);
        disk(usb + "/block/sdb", usb, 65536, {"sdb1"});
        // Must follow disk(), which writes "0" here; this second write truncates the file and
        // replaces it.
        write(usb + "/block/sdb/removable", "1");
        // md0 over sda2 and sdb1, dm-0 over md0; dm-1 and dm-2 name each other.
        const std::string virt = sys + "/devices/virtual/block";
        disk(virt + "/md0", "", 1000, {});
        // A slave link leads from the upper device to the one below it. These two name partitions,
        // so a walk down from md0 has to go on from the partition to the disk that holds it.
        link(virt + "/md0/slaves/sda2", ata + "/block/sda/sda2");
        link(virt + "/md0/slaves/sdb1", usb + "/block/sdb/sdb1");
        disk(virt + "/dm-0", "", 1000, {});
        link(virt + "/dm-0/slaves/md0", virt + "/md0");
        disk(virt + "/dm-1", "", 1, {});
        disk(virt + "/dm-2", "", 1, {});
        link(virt + "/dm-1/slaves/dm-2", virt + "/dm-2");
        link(virt + "/dm-2/slaves/dm-1", virt + "/dm-1");

        // Only whole devices go under /sys/block, which is why DeviceFacts expects six names and
        // no partition; /sys/class/block gets the partitions too, from the links after the loop.
        const std::pair<const char*, std::string> blocks[] = {
            {"sda", ata + "/block/sda"}, {"sdb", usb + "/block/sdb"}, {"md0", virt + "/md0"},
            {"dm-0", virt + "/dm-0"},    {"dm-1", virt + "/dm-1"},    {"dm-2", virt + "/dm-2"}};
        for (const auto& [name, dir] : blocks) {
            link(sys + "/block/" + name, dir);
            link(sys + "/class/block/" + name, dir);
        }
        link(sys + "/class/block/sda1", ata + "/block/sda/sda1");
        link(sys + "/class/block/sda2", ata + "/block/sda/sda2");
        link(sys + "/class/block/sdb1", usb + "/block/sdb/sdb1");
        // mountinfo gives a file system's device as major:minor, and these links turn the pair
        // into a device: 8:2 leads to sda2, 253:0 to dm-0.
        link(sys + "/dev/block/8:0", ata + "/block/sda");
        link(sys + "/dev/block/8:2", ata + "/block/sda/sda2");
        link(sys + "/dev/block/253:0", virt + "/dm-0");
        link(sys + "/dev/block/253:1", virt + "/dm-1");
        // The directory exists but holds no mountinfo until a test writes one; RootWithoutDisks
        // relies on that for its first case.
        fs::create_directories(root + "/proc/self");
        machine = kplatform::makeLinuxMachineAt(sys, root + "/proc", "/dev");
    }

    static void write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text << "\n";
    }
    // Makes the parent directories, then a link to an absolute target, which need not exist yet. A
    // second link at the same place throws, so tests that add links must use fresh names.
    static void link(const std::string& at, const std::string& target) {
        fs::create_directories(fs::path(at).parent_path());
        fs::create_directory_symlink(target, at);
    }
    static void scsiDevice(const std::string& dir, const char* vendor, const char* model, const char* rev,
                           const std::string& bus) {
        write(dir + "/vendor", vendor);
        write(dir + "/model", model);
        write(dir + "/rev", rev);
        link(dir + "/subsystem", bus);
    }
    // An empty device argument omits the device link, as for md and dm, and such a device reports
    // an empty subsystem. Partitions are numbered from 1 in the order given, through the partition
    // file each one has.
    static void disk(const std::string& dir, const std::string& device, uint64_t sectors,
                     const std::vector<std::string>& parts) {
        write(dir + "/size", std::to_string(sectors));
        write(dir + "/removable", "0");
        fs::create_directories(dir + "/slaves");
        if (!device.empty()) link(dir + "/device", device);
        int n = 1;
        for (const std::string& p : parts) {
            write(dir + "/" + p + "/partition", std::to_string(n++));
            write(dir + "/" + p + "/size", "2048");
        }
    }
    void mountinfo(const std::string& text) { write(root + "/proc/self/mountinfo", text); }

    std::string root, sys;
    std::unique_ptr<kplatform::Machine> machine;
};

TEST_F(FakeSysfs, DeviceFacts) {
    std::vector<std::string> names = machine->blockDeviceNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dm-0", "dm-1", "dm-2", "md0", "sda", "sdb"}));

    kplatform::BlockDeviceInfo info;
    ASSERT_TRUE(machine->blockDeviceInfo("sda", &info));
    EXPECT_EQ(info.name, "sda");
    EXPECT_EQ(info.path, "/dev/sda");
    EXPECT_EQ(info.subsystem, "scsi");
    EXPECT_EQ(info.vendor, "ATA");
    EXPECT_EQ(info.model, "KRV-SSD-ALPHA-12");
    EXPECT_EQ(info.rev, "01A1");
    EXPECT_EQ(info.sizeBytes, 131072u * 512u);
    EXPECT_FALSE(info.usb);
    EXPECT_FALSE(info.removable);

    // A partition has its disk's device facts and its own size.
    ASSERT_TRUE(machine->blockDeviceInfo("sda2", &info));
    EXPECT_EQ(info.name, "sda2");
    EXPECT_EQ(info.path, "/dev/sda2");
    EXPECT_EQ(info.vendor, "ATA");
    EXPECT_EQ(info.sizeBytes, 2048u * 512u);

    ASSERT_TRUE(machine->blockDeviceInfo("sdb", &info));
    EXPECT_EQ(info.subsystem, "scsi");
    EXPECT_EQ(info.vendor, "JMicron");
    EXPECT_TRUE(info.usb);
    EXPECT_TRUE(info.removable);

    // info still holds sdb's facts here; the empty subsystem shows that a call resets what the
    // device does not have.
    ASSERT_TRUE(machine->blockDeviceInfo("dm-0", &info));
    EXPECT_EQ(info.subsystem, "");
    EXPECT_FALSE(machine->blockDeviceInfo("sdz", &info));
}

TEST_F(FakeSysfs, SystemDevicesThroughDmAndMd) {
    std::vector<std::string> devices, disks;
    // The root on dm over md over both disks, /boot on sda2 (a later mount hides an
    // earlier one at the same place), an unrelated /home.
    mountinfo("1 0 0:2 / / rw - rootfs rootfs rw\n"
              "25 1 253:0 / / rw,relatime shared:1 - ext4 /dev/mapper/vg-root rw\n"
              "26 25 0:5 / /dev rw - devtmpfs udev rw\n"
              "27 25 253:1 / /boot rw - ext4 /dev/dm-1 rw\n"
              "28 27 8:2 / /boot rw - ext4 /dev/sda2 rw\n"
              "29 25 8:0 / /home rw - ext4 /dev/sda rw");
    // Mount 25 covers rootfs at / and mount 28 covers dm-1 at /boot, so 253:0 and 8:2 remain,
    // reported as dm-0 and sda2 by number and not by the mount source /dev/mapper/vg-root. /home
    // does not count.
    ASSERT_EQ(machine->systemDevices(&devices), 0);
    EXPECT_EQ(devices, (std::vector<std::string>{"/dev/dm-0", "/dev/sda2"}));
    ASSERT_EQ(machine->disksOfVolume("/dev/dm-0", &disks), 0);
    EXPECT_EQ(disks, (std::vector<std::string>{"/dev/sda", "/dev/sdb"}));

    // A whole-disk file system: the disk is its own volume.
    mountinfo("25 1 8:0 / / rw - ext4 /dev/sda rw");
    ASSERT_EQ(machine->systemDevices(&devices), 0);
    EXPECT_EQ(devices, std::vector<std::string>{"/dev/sda"});
    ASSERT_EQ(machine->disksOfVolume("/dev/sda", &disks), 0);
    EXPECT_EQ(disks, std::vector<std::string>{"/dev/sda"});
}

TEST_F(FakeSysfs, RootWithoutDisks) {
    std::vector<std::string> devices, disks;
    EXPECT_EQ(machine->systemDevices(&devices), ENOENT);  // no mountinfo
    // The root is mounted, but 0:50 has no block device behind it, hence ENODEV and not ENOENT.
    mountinfo("30 1 0:50 / / rw - overlay overlay rw,lowerdir=/a");
    EXPECT_EQ(machine->systemDevices(&devices), ENODEV);
    // The "/" here is the fourth field, the root inside the file system; the mount point is the
    // fifth, /home. Nothing is mounted at /, so the answer is ENOENT again.
    mountinfo("30 1 0:50 / /home rw - ext4 /dev/sda2 rw");
    EXPECT_EQ(machine->systemDevices(&devices), ENOENT);
    // dm devices that name each other end, without disks.
    EXPECT_EQ(machine->disksOfVolume("/dev/dm-1", &disks), ENODEV);
}

TEST_F(FakeSysfs, VolumesOfADisk) {
    std::vector<std::string> volumes;
    // sda: its partitions by number, then md0 on sda2 and dm-0 on md0.
    link(sys + "/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda/sda2/holders/md0",
         sys + "/devices/virtual/block/md0");
    // Holder links run upwards, opposite to the slaves of SetUp, and volumesOfDisk has to follow
    // them through more than one level to reach dm-0.
    link(sys + "/devices/virtual/block/md0/holders/dm-0", sys + "/devices/virtual/block/dm-0");
    ASSERT_EQ(machine->volumesOfDisk("/dev/sda", &volumes), 0);
    EXPECT_EQ(volumes, (std::vector<std::string>{"/dev/sda1", "/dev/sda2", "/dev/md0", "/dev/dm-0"}));
    EXPECT_EQ(machine->volumesOfDisk("/dev/sda2", &volumes), EINVAL);  // a partition is no drive
    // A file that merely bears a disk's name is no disk.
    write(root + "/sda", "");
    EXPECT_EQ(machine->volumesOfDisk(root + "/sda", &volumes), ENOENT);
    EXPECT_EQ(machine->volumesOfDisk(root + "/nothing/sda", &volumes), ENOENT);

    // A disk without partitions is a volume only while a file system is mounted from it.
    const std::string sdc = sys + "/devices/pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0/block/sdc";
    disk(sdc, "", 4096, {});
    // The number that ties the disk to its mounts: the mountinfo lines below carry the same 8:32.
    write(sdc + "/dev", "8:32");
    link(sys + "/class/block/sdc", sdc);
    // There is still no mountinfo at this point, and that counts as nothing mounted, not as a
    // failure.
    ASSERT_EQ(machine->volumesOfDisk("/dev/sdc", &volumes), 0);
    EXPECT_TRUE(volumes.empty());
    mountinfo("40 1 8:32 / /mnt/raw rw - ext4 /dev/sdc rw\n40 1 8:32 / /mnt/again rw - ext4 /dev/sdc rw");
    ASSERT_EQ(machine->volumesOfDisk("/dev/sdc", &volumes), 0);
    // Two mounts of one device give one volume, while mountPointsOf returns both places in the
    // file's order.
    EXPECT_EQ(volumes, std::vector<std::string>{"/dev/sdc"});
    std::vector<std::string> mounts;
    ASSERT_EQ(machine->mountPointsOf("/dev/sdc", &mounts), 0);
    EXPECT_EQ(mounts, (std::vector<std::string>{"/mnt/raw", "/mnt/again"}));
}

TEST_F(FakeSysfs, BusTransportFromTheDevicePath) {
    struct Case {
        const char* host;  // sysfs path of the SCSI device, below /sys/devices
        int transport;
    };
    // The deciding part lies above the target directory: ata3, usb3, end_device-7:0, session1 and
    // rport-9:0-2. The last path has none of these and gets 1.
    const Case cases[] = {
        {"pci0000:00/0000:00:1f.2/ata3/host12/target12:0:0/12:0:0:0", 11},
        {"pci0000:00/0000:00:14.0/usb3/3-1/3-1:1.0/host16/target16:0:0/16:0:0:0", 7},
        {"pci0000:00/0000:03:00.0/host7/port-7:0/end_device-7:0/target7:0:0/7:0:0:0", 10},
        {"platform/host8/session1/target8:0:0/8:0:0:1", 9},
        {"pci0000:00/0000:04:00.0/host9/rport-9:0-2/target9:0:0/9:0:0:0", 6},
        {"pci0000:00/0000:05:00.0/host10/target10:2:0/10:2:0:0", 1},  // RAID controller
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string dev = sys + "/devices/" + c.host;
        const std::string name = "sdt" + std::string(1, static_cast<char>('a' + n++));
        // The cases share vendor, model and revision, "ATA" even behind USB, so only the path can
        // tell them apart.
        scsiDevice(dev, "ATA     ", "X", "1", sys + "/bus/scsi");
        disk(dev + "/block/" + name, dev, 8, {});
        link(sys + "/class/block/" + name, dev + "/block/" + name);
        kplatform::BlockDeviceInfo info;
        ASSERT_TRUE(machine->blockDeviceInfo(name, &info)) << c.host;
        EXPECT_EQ(info.transport, c.transport) << c.host;
        EXPECT_EQ(info.libata, c.transport == 11) << c.host;
        EXPECT_EQ(info.usb, c.transport == 7) << c.host;
    }
}

// The real machine on a device node that is no disk: the ioctl errors come back as
// errno and become the pass-through's statuses.
TEST(LinuxMachine, IoctlErrorsOnANonDisk) {
    kplatform::setMachine(kplatform::makeLinuxMachine());
    ptest::clearLog();
    PlatformDevice* dev = nullptr;
    EXPECT_EQ(platform_dev_open("/nonexistent/sdq", &dev, ptest::captureLog), STATUS_IO_ERROR);
    EXPECT_TRUE(ptest::hasLine(0, "Error code: 2\n"));
    // /dev/null opens without special rights but answers disk ioctls with ENOTTY, the 25 in the
    // log line below.
    ASSERT_EQ(platform_dev_open("/dev/null", &dev, ptest::captureLog), STATUS_SUCCESS);

    atf tf{};
    tf.command = 0xEC;
    uint8_t buf[512];
    // A non-zero fill, so that the check for zeros proves the failed read cleared the whole
    // buffer.
    std::fill(buf, buf + sizeof buf, 0xA5);
    EXPECT_EQ(platform_do_ata_cmd(dev, PLATFORM_DIR_READ, 0, 0, &tf, buf, sizeof buf, 5, ptest::captureLog),
              STATUS_ATA_IOCTL_FAILED);
    EXPECT_TRUE(ptest::hasLine(0, "IOCTL-ATA Error: 25\n")) << ptest::allLogged();
    EXPECT_TRUE(std::all_of(buf, buf + sizeof buf, [](uint8_t b) { return b == 0; }));
    const uint8_t inquiry[6] = {0x12, 0, 0, 0, 96, 0};
    EXPECT_EQ(platform_do_scsi_cmd(dev, inquiry, 6, PLATFORM_DIR_READ, buf, 96, nullptr, 5, ptest::captureLog),
              STATUS_IOCTL_FAILED);
    // Starts at 1 so that the 0 expected below must have been written by the failing call.
    uint64_t size = 1;
    EXPECT_EQ(platform_get_drive_capacity(dev, &size, ptest::captureLog), STATUS_IO_ERROR);
    EXPECT_EQ(size, 0u);
    // 1:3 is the device number of /dev/null; without sysfs this check is left out.
    if (fs::exists("/sys/dev/char/1:3")) {
        int bus = 0;
        EXPECT_EQ(platform_get_bus_type(dev, &bus, ptest::captureLog), STATUS_SUCCESS);
        EXPECT_EQ(bus, BUS_UNKNOWN);
    }
    EXPECT_EQ(platform_dev_close(dev, ptest::captureLog), STATUS_SUCCESS);
    kplatform::setMachine(nullptr);
}

}  // namespace
