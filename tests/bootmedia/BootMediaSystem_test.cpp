// The Linux side of boot media: removable drives from a made-up sysfs and mountinfo,
// the private files of one build, the MBR code and boot flag on a disk image, and
// (with root, loop devices, mkfs.vfat and extlinux) a whole stick on a loop device.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/bootmedia/core/BootMediaBuild.h"
#include "app/bootmedia/core/BootMediaFiles.h"
#include "app/bootmedia/core/RemovableDrives.h"
#include "app/bootmedia/core/UsbBoot.h"
#include "libnet/LibPkg.h"
#include "live_image_fixture.h"
#include "loop_disk_fixture.h"

using bmtest::Member;

namespace {

// Gives each test a temporary directory tree that stands in for the system. The drive test fills
// it with a made-up sysfs and mount table through addPartition and mountLine, while the other
// tests only keep their output or disk image in it. SetUp creates the tree and TearDown removes
// it, so nothing carries over between tests.
class FakeSys : public ::testing::Test {
protected:
    void SetUp() override {
        root = bmtest::tempDir();
        // An empty root would turn every path built below into an absolute one on the host, such
        // as /sys/devices.
        ASSERT_FALSE(root.empty());
    }
    void TearDown() override { bmtest::removeTree(root); }

    // A disk at devicePath (below sys/devices) with one partition of `mib` MiB,
    // reachable as sys/dev/block/<devNumber>.
    void addPartition(const std::string& devicePath, const std::string& disk, bool removable, int part,
                      const std::string& devNumber, unsigned long mib) {
        const std::string diskDir = root + "/sys/devices/" + devicePath + "/block/" + disk;
        const std::string partDir = diskDir + "/" + disk + std::to_string(part);
        ASSERT_EQ(std::system(("mkdir -p '" + partDir + "' '" + root + "/sys/dev/block'").c_str()), 0);
        bmtest::writeFile(diskDir + "/removable", removable ? "1\n" : "0\n");
        bmtest::writeFile(partDir + "/partition", std::to_string(part) + "\n");
        // sysfs counts a partition's size in 512-byte sectors, so 1 MiB is 2048 of them and 512
        // MiB is written as 1048576.
        bmtest::writeFile(partDir + "/size", std::to_string(mib * 2048) + "\n");
        // The link leads from the device number in the mount table to the partition directory. Its
        // parent is the disk, and the path above that shows the bus, for example usb2.
        ASSERT_EQ(::symlink(partDir.c_str(), (root + "/sys/dev/block/" + devNumber).c_str()), 0);
    }
    std::string mountLine(int id, const std::string& dev, const std::string& rootDir, const std::string& mnt,
                          const std::string& fs, const std::string& src) {
        // The fields follow /proc/self/mountinfo: mount id, parent id, device number, root within
        // the filesystem, mount point, options, optional fields, a lone dash, then type, source
        // and superblock options.
        return std::to_string(id) + " 1 " + dev + " " + rootDir + " " + mnt + " rw,relatime shared:1 - " + fs + " " +
               src + " rw\n";
    }
    std::string root;
};

TEST_F(FakeSys, RemovableDrivesAreMountedFatVolumesOfAtLeast256MiBOnRemovableOrUsbDisks) {
    // A USB disk that reports removable as 0, as many hard-disk-like sticks do. It must be
    // accepted for its bus alone.
    addPartition("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "sdb", false, 1, "8:17", 512);
    addPartition("pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0", "sdc", true, 1, "8:33", 128);
    addPartition("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", "sda", false, 1, "8:1", 4096);
    // The opposite case: an ATA disk accepted for its removable flag alone. Its 256 MiB also pins
    // the lower limit as inclusive.
    addPartition("pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0", "sdd", true, 2, "8:50", 256);
    addPartition("pci0000:00/0000:00:14.0/usb2/2-3/2-3:1.0/host8/target8:0:0/8:0:0:0", "sde", false, 1, "8:65", 1024);
    const std::string mi = root + "/mountinfo";
    bmtest::writeFile(mi, mountLine(20, "8:1", "/", "/boot/efi", "vfat", "/dev/sda1") +           // fixed disk
                              mountLine(21, "8:17", "/", "/media/u/KRV\\040STICK", "vfat", "/dev/sdb1") +
                              mountLine(22, "8:17", "/", "/mnt/again", "vfat", "/dev/sdb1") +    // same volume
                              mountLine(23, "8:33", "/", "/media/u/SMALL", "vfat", "/dev/sdc1") +  // 128 MiB
                              mountLine(24, "8:50", "/", "/media/u/CARD", "msdos", "/dev/sdd2") +
                              mountLine(25, "8:65", "/", "/media/u/EXT", "ext4", "/dev/sde1") +    // not FAT
                              mountLine(26, "8:65", "/sub", "/media/u/BIND", "vfat", "/dev/sde1"));
    const std::vector<bootmedia::RemovableDrive> d = bootmedia::listRemovableDrives(root + "/sys", mi);
    ASSERT_EQ(d.size(), 2u);
    // sdb1 is mounted twice but listed once, under the mount point that comes first in the table.
    EXPECT_EQ(d[0].mountPoint, "/media/u/KRV STICK");
    EXPECT_EQ(d[0].device, "/dev/sdb1");
    EXPECT_EQ(d[0].disk, "sdb");
    EXPECT_EQ(d[0].partition, 1);
    EXPECT_EQ(d[0].bytes, 512ull << 20);
    EXPECT_EQ(d[1].mountPoint, "/media/u/CARD");
    EXPECT_EQ(d[1].partition, 2);
    // The mount table still names FAT volumes here, but without sysfs there is no disk to check
    // them against, so none is listed.
    EXPECT_TRUE(bootmedia::listRemovableDrives(root + "/nosys", mi).empty());
}

TEST_F(FakeSys, BootFilesGoIntoAPrivateDirectoryAndAFailureLeavesNothing) {
    // 70000 is above 65535, so a length cut to 16 bits would fail the image comparison below. The
    // inputs only point into these strings, which must outlive the calls.
    const std::string image(70000, 'F'), iso = "ISO", updater = "#!/bin/sh\n";
    bootmedia::BootMediaInputs in;
    in.image = reinterpret_cast<const uint8_t*>(image.data());
    in.imageLength = static_cast<int>(image.size());
    in.coreIso = reinterpret_cast<const uint8_t*>(iso.data());
    in.coreIsoLength = 3;
    in.updater = reinterpret_cast<const uint8_t*>(updater.data());
    in.updaterLength = static_cast<int>(updater.size());
    in.entryName = "KRVCFG01";
    bootmedia::BootMediaFiles f;
    ASSERT_TRUE(bootmedia::writeBootMediaFiles(root, in, &f, bmtest::log));
    struct stat st {};
    ASSERT_EQ(::lstat(f.directory.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // rfind with position 0 is a prefix test: the directory must lie below the given parent.
    EXPECT_EQ(f.directory.rfind(root + "/", 0), 0u);
    EXPECT_EQ(bmtest::readFile(f.coreIso), "ISO");
    ASSERT_EQ(::stat(f.updater.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    FirmwareInfo req{};
    std::snprintf(req.name, sizeof req.name, "%s", "KRVCFG01");
    // The package is read back through LibPkg rather than compared as raw bytes, which proves that
    // the entry is found under entryName and unpacks to the same image.
    std::snprintf(req.dir, sizeof req.dir, "%s", f.package.c_str());
    uint8_t* data = nullptr;
    int size = 0;
    EXPECT_EQ(LibPkg_getFirmwareFile(&req, &data, &size, nullptr, nullptr), LIBPKG_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(size)), image);
    std::free(data);
    // The path is copied first because the removal gets f by pointer and can change it.
    const std::string dirWas = f.directory;
    bootmedia::removeBootMediaFiles(&f);
    EXPECT_NE(::access(dirWas.c_str(), F_OK), 0);

    in.updater = nullptr;  // a boot file missing
    EXPECT_FALSE(bootmedia::writeBootMediaFiles(root, in, &f, nullptr));
    EXPECT_TRUE(f.directory.empty());
    // The updater is restored so that the missing parent directory is the only reason left to
    // fail.
    in.updater = reinterpret_cast<const uint8_t*>(updater.data());
    EXPECT_FALSE(bootmedia::writeBootMediaFiles(root + "/missing", in, &f, nullptr));
}

TEST_F(FakeSys, MbrCodeAndBootFlagGoOnlyOntoAnMbrDisk) {
    const std::string disk = root + "/disk.img", code = root + "/mbr.bin";
    std::string mbr(440, '\0');
    // A repeating pattern from 0xA0 to 0xA6 has no zero byte, so any part of the code area left
    // unwritten shows up.
    for (std::size_t i = 0; i < mbr.size(); ++i) mbr[i] = static_cast<char>(0xA0 + i % 7);
    bmtest::writeFile(code, mbr);
    std::string sector(1024, '\0');
    // The partition table starts at byte 446 with 16 bytes per entry. Byte 0 of an entry is the
    // boot flag and byte 4 the type, so partition 2 has its flag at 462 and its type at 466.
    sector[446 + 16 * 0] = static_cast<char>(0x80);  // partition 1 active before
    sector[446 + 4] = 0x0c;
    sector[446 + 16 + 4] = 0x0c;
    sector[440] = 0x12;  // disk signature stays
    sector[510] = 0x55;
    sector[511] = static_cast<char>(0xAA);
    sector[600] = 0x33;  // beyond the MBR: untouched
    bmtest::writeFile(disk, sector);
    ASSERT_TRUE(bootmedia::writeMbrBootCode(disk, 2, code, bmtest::log));
    const std::string after = bmtest::readFile(disk);
    EXPECT_EQ(after.substr(0, 440), mbr);
    EXPECT_EQ(after[440], 0x12);
    // The flag moves rather than being added: partition 1 loses it when partition 2 becomes
    // active.
    EXPECT_EQ(static_cast<uint8_t>(after[446]), 0x00);
    EXPECT_EQ(static_cast<uint8_t>(after[446 + 16]), 0x80);
    EXPECT_EQ(after.substr(446 + 4, 1), "\x0c");
    EXPECT_EQ(after[600], 0x33);
    EXPECT_EQ(after.size(), 1024u);

    sector[446 + 4] = static_cast<char>(0xEE);  // GPT protective MBR
    bmtest::writeFile(disk, sector);
    EXPECT_FALSE(bootmedia::writeMbrBootCode(disk, 1, code, nullptr));
    // A refusal must come before any write, so the image is compared whole.
    EXPECT_EQ(bmtest::readFile(disk), sector);
    // A valid type goes back in, leaving the missing signature as the only change from an
    // acceptable disk.
    sector[446 + 4] = 0x0c;
    sector[511] = 0;  // no signature
    bmtest::writeFile(disk, sector);
    EXPECT_FALSE(bootmedia::writeMbrBootCode(disk, 1, code, nullptr));
    EXPECT_FALSE(bootmedia::writeMbrBootCode(disk, 5, code, nullptr));
}

// A real FAT stick: a partitioned image on a loop device, mounted, written by
// writeBootUsb and made bootable by extlinux.
TEST(BootMediaStick, LoopStickGetsTheLiveSystemSyslinuxAndTheMbr) {
    if (bootmedia::findExtlinux().empty() || ::access(bootmedia::kSyslinuxMbr, R_OK) != 0)
        GTEST_SKIP() << "needs extlinux and syslinux's mbr.bin (packages extlinux, syslinux-common)";
    LOOP_TEST_REQUIRE(disk, 300, "label: dos\nstart=2048, type=c\n");
    std::string why;
    if (!disk->makeFileSystem(disk->partition(1), "vfat", &why)) GTEST_SKIP() << why;
    const std::string mnt = disk->mount(disk->partition(1), "stick");
    // With an empty mount point the paths below would name the host's own /boot.
    ASSERT_FALSE(mnt.empty());
    const std::string iso = disk->dir() + "/live.iso";
    ASSERT_TRUE(bmtest::makeLiveIso(iso, "core", {{"boot/vmlinuz", "kernel"}}));
    const std::string fresh = "new initramfs";
    ASSERT_TRUE(writeBootUsb(iso.c_str(), mnt.c_str(), reinterpret_cast<const uint8_t*>(fresh.data()), fresh.size(),
                             bmtest::log));
    EXPECT_EQ(bmtest::readFile(mnt + "/boot/core.gz"), fresh);
    EXPECT_EQ(bmtest::readFile(mnt + "/boot/vmlinuz"), "kernel");
    EXPECT_EQ(bmtest::readFile(mnt + "/boot/syslinux/syslinux.cfg"), bmtest::kIsolinuxCfg);
    EXPECT_EQ(::access((mnt + "/boot/syslinux/ldlinux.sys").c_str(), F_OK), 0);
    // UEFI beside SYSLINUX: GRUB's EFI image where firmware looks on removable media.
    EXPECT_EQ(bmtest::readFile(mnt + "/EFI/BOOT/BOOTX64.EFI", 2).substr(0, 2), "MZ");
    EXPECT_NE(bmtest::readFile(mnt + "/boot/grub/grub.cfg").find("initrd /boot/core.gz"), std::string::npos);
    const std::string mbr = bmtest::readFile(disk->device(), 512);
    // Only 440 bytes are compared, since the disk signature and partition table that follow belong
    // to this disk.
    EXPECT_EQ(mbr.substr(0, 440), bmtest::readFile(bootmedia::kSyslinuxMbr).substr(0, 440));
    EXPECT_EQ(static_cast<uint8_t>(mbr[446]), 0x80);
    // The volume's boot sector now holds extlinux's loader, not mkfs's message.
    const std::string vbr = bmtest::readFile(disk->partition(1), 512);
    EXPECT_EQ(vbr.find("This is not a bootable disk"), std::string::npos);
}

}  // namespace
