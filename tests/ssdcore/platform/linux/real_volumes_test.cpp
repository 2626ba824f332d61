// Volumes and TRIM on real file systems: partitioned loop devices, mounted twice,
// kept busy, repartitioned and trimmed, through the Linux machine. Needs root and loop
// devices; skips with the reason where this machine has neither.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "loop_disk_fixture.h"
#include "platform_test_fixture.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/platform/platform_internal.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/platform.h"

using looptest::isMounted;

namespace {

// Each test builds its own loop disk with LOOP_TEST_REQUIRE, which skips the test where that is
// impossible, sets up what it needs on it, and then calls the platform functions. Those go to the
// process-wide machine that SetUp installs and TearDown clears again, so the results come from the
// running kernel.
class RealVolumes : public ::testing::Test {
protected:
    void SetUp() override {
        kplatform::setMachine(kplatform::makeLinuxMachine());
        ptest::clearLog();
    }
    void TearDown() override { kplatform::setMachine(nullptr); }

    static std::vector<std::string> volumesOf(const std::string& drive) {
        char names[PLATFORM_MAX_VOLUMES][PLATFORM_VOLUME_NAME_LEN];
        int count = -1;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one.
        // count starts at -1, so a call that fails before setting it gives an empty list.
        EXPECT_EQ(platform_get_drive_mount_points(drive.c_str(), names, &count, ptest::captureLog), STATUS_SUCCESS);
        return std::vector<std::string>(names, names + std::max(count, 0));
    }
    // Names come in directory order, unsorted, so callers compare lists of at most one name or
    // only the size. A directory that cannot be opened gives an empty list.
    static std::vector<std::string> entries(const std::string& dir) {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(dir.c_str())) {
            while (const dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
            ::closedir(d);
        }
        return out;
    }
};

// Records the progress of a trim and can stop it: ctx carries the object into the static callback,
// which returns 0 to stop and 1 to go on. With stopAfter 1 the first report already returns 0; the
// default -1 never matches a count.
struct Progress {
    std::vector<float> seen;
    int stopAfter = -1;
    static int report(float percent, void* ctx) {
        auto* p = static_cast<Progress*>(ctx);
        p->seen.push_back(percent);
        return static_cast<int>(p->seen.size()) == p->stopAfter ? 0 : 1;
    }
};

// An sfdisk script: 48 MiB and 40 MiB, together 88 of the 96 MiB image, which leaves room for the
// partition table and alignment.
const char* kTwoPartitions = "label: dos\n,48M,L\n,40M,L\n";

TEST_F(RealVolumes, ListFiguresAndUnmountEveryPlace) {
    LOOP_TEST_REQUIRE(disk, 96, kTwoPartitions);
    std::string why;
    ASSERT_TRUE(disk->makeFileSystem(disk->partition(1), "ext4", &why)) << why;
    // The second volume is vfat where the kernel has it, else ext2.
    std::string secondFs = "vfat";
    if (!disk->makeFileSystem(disk->partition(2), secondFs, &why)) {
        std::cout << "second volume is ext2: " << why << "\n";
        secondFs = "ext2";
        ASSERT_TRUE(disk->makeFileSystem(disk->partition(2), secondFs, &why)) << why;
    }
    const std::string a = disk->mount(disk->partition(1), "a");
    const std::string b = disk->mount(disk->partition(1), "b");
    ASSERT_FALSE(a.empty() || b.empty());
    ::mkdir((a + "/inner").c_str(), 0700);
    // The same volume again inside itself: it must go first, or /a stays busy.
    const std::string inner = disk->mount(disk->partition(1), a + "/inner");
    const std::string c = disk->mount(disk->partition(2), "c");
    ASSERT_FALSE(inner.empty() || c.empty());

    // Partition 1 is mounted three times but is listed once; volumes are partitions, not mount
    // points.
    EXPECT_EQ(volumesOf(disk->device()), (std::vector<std::string>{disk->partition(1), disk->partition(2)}));

    uint32_t cluster = 0, sector = 0;
    uint64_t total = 0, freeClusters = 0;
    ASSERT_EQ(platform_get_volume_info(disk->partition(1).c_str(), &cluster, &total, &freeClusters, &sector,
                                       ptest::captureLog),
              STATUS_SUCCESS);
    EXPECT_EQ(sector, 512u);  // the loop device's logical block size
    EXPECT_GT(cluster * total, 36ull << 20);  // 48 MiB less the file system's own blocks
    EXPECT_LE(cluster * total, 48ull << 20);
    EXPECT_GT(freeClusters, total / 2);
    EXPECT_LE(freeClusters, total);

    // Given one volume, the call has to find and unmount each of its places; the second
    // partition's mount at c must survive.
    ASSERT_EQ(platform_unmount_volume(disk->partition(1).c_str(), ptest::captureLog), STATUS_SUCCESS)
        << ptest::allLogged();
    EXPECT_FALSE(isMounted(a));
    EXPECT_FALSE(isMounted(b));
    EXPECT_FALSE(isMounted(inner));
    EXPECT_TRUE(isMounted(c));
    EXPECT_EQ(platform_get_volume_info(disk->partition(1).c_str(), &cluster, &total, &freeClusters, &sector, nullptr),
              STATUS_IO_ERROR);  // no longer mounted anywhere

    ASSERT_EQ(platform_unmount_drive(disk->device().c_str(), ptest::captureLog), STATUS_SUCCESS);
    EXPECT_FALSE(isMounted(c));
}

TEST_F(RealVolumes, BusyMountGives28AndStaysMounted) {
    LOOP_TEST_REQUIRE(disk, 96, kTwoPartitions);
    std::string why;
    ASSERT_TRUE(disk->makeFileSystem(disk->partition(1), "ext4", &why)) << why;
    const std::string a = disk->mount(disk->partition(1), "a");
    const std::string b = disk->mount(disk->partition(1), "b");
    ASSERT_FALSE(a.empty() || b.empty());
    // The open file keeps mount b busy. O_CLOEXEC keeps the descriptor out of programs started
    // while it is open.
    const int fd = ::open((b + "/held").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);

    // The open file holds b only, so a could be unmounted; that it stays mounted shows that the
    // newer mount is tried first and its failure ends the work. The 16 logged is EBUSY.
    EXPECT_EQ(platform_unmount_drive(disk->device().c_str(), ptest::captureLog), STATUS_IO_ERROR);
    EXPECT_TRUE(ptest::hasLine(0, "platform_unmount_mount_point: Failed to unmount mount point. (16)\n"))
        << ptest::allLogged();
    EXPECT_TRUE(ptest::hasLine(0, "platform_unmount_drive: Failed to unmount volume. (28)\n"));
    EXPECT_TRUE(isMounted(b));
    EXPECT_TRUE(isMounted(a));  // the rest stays mounted

    ::close(fd);
    EXPECT_EQ(platform_unmount_drive(disk->device().c_str(), nullptr), STATUS_SUCCESS);
    EXPECT_FALSE(isMounted(a) || isMounted(b));
}

TEST_F(RealVolumes, RefreshReadsTheNewPartitionTable) {
    LOOP_TEST_REQUIRE(disk, 96, "label: dos\n,32M,L\n");
    PlatformDevice* dev = nullptr;
    ASSERT_EQ(platform_dev_open(disk->device().c_str(), &dev, nullptr), STATUS_SUCCESS);
    // Only a kernel that scans the loop device can show a new partition after the refresh; where
    // partx added them, just the status is checked.
    if (disk->kernelReadsPartitions()) {
        std::ofstream(disk->dir() + "/more.sfdisk") << ",32M,L\n";
        // Appended to the image behind the kernel's back; BLKRRPART must find it.
        std::string out;
        // sh is there for the input redirection, since run() uses no shell; the paths go in as $0
        // and $1 and so are never parsed as script text. Both --no options keep sfdisk from
        // telling the kernel, or the refresh would have nothing to find.
        ASSERT_EQ(looptest::run({"sh", "-c", "sfdisk -q --append --no-reread --no-tell-kernel \"$0\" < \"$1\"",
                                 disk->image(), disk->dir() + "/more.sfdisk"}),
                  0);
        EXPECT_FALSE(std::ifstream(disk->partition(2)).good());
        EXPECT_EQ(platform_refresh_drive(dev, ptest::captureLog), STATUS_SUCCESS) << ptest::allLogged();
        EXPECT_EQ(volumesOf(disk->device()), (std::vector<std::string>{disk->partition(1), disk->partition(2)}));
    } else {
        std::cout << "the kernel reads no partition tables; only the re-read itself is checked\n";
        EXPECT_EQ(platform_refresh_drive(dev, ptest::captureLog), STATUS_SUCCESS) << ptest::allLogged();
    }
    platform_dev_close(dev, nullptr);

    // A loop device without partition scanning refuses the re-read: no failure.
    std::string plain;
    // A second loop device on the same image, attached without --partscan; losetup prints its name
    // with a newline, which the loop below strips.
    ASSERT_EQ(looptest::run({"losetup", "--find", "--show", disk->image()}, &plain), 0);
    while (!plain.empty() && plain.back() == '\n') plain.pop_back();
    ASSERT_EQ(platform_dev_open(plain.c_str(), &dev, nullptr), STATUS_SUCCESS);
    ptest::clearLog();
    EXPECT_EQ(platform_refresh_drive(dev, ptest::captureLog), STATUS_SUCCESS) << ptest::allLogged();
    EXPECT_TRUE(ptest::hasLine(2, "platform_refresh_drive: " + plain + " has no partition table to re-read\n"));
    platform_dev_close(dev, nullptr);
    looptest::run({"losetup", "--detach", plain});
}

TEST_F(RealVolumes, FitrimFreesTheBackingBlocksAndKeepsEveryFile) {
    LOOP_TEST_REQUIRE(disk, 256, "label: dos\n,,L\n");
    std::string why;
    ASSERT_TRUE(disk->makeFileSystem(disk->partition(1), "ext4", &why)) << why;
    std::string mp = disk->mount(disk->partition(1), "v");
    ASSERT_FALSE(mp.empty());
    std::vector<std::string> sums;
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(looptest::writeRandomFile(mp + "/f" + std::to_string(i), 16 << 20, i));
    // Deletes every second file, f1, f3 and f5, so that what the trim frees was written in between
    // files that must survive it.
    for (int i = 1; i < 6; i += 2) ASSERT_EQ(::unlink((mp + "/f" + std::to_string(i)).c_str()), 0);
    ::sync();
    for (int i = 0; i < 6; i += 2) sums.push_back(looptest::sha256(mp + "/f" + std::to_string(i)));
    // Measured after the sync: until then data may not have reached the image, and ext4 does not
    // trim blocks whose freeing is not yet committed.
    const uint64_t before = looptest::allocatedBytes(disk->image());

    Progress p;
    ASSERT_EQ(platform_trim_volume(disk->partition(1).c_str(), &Progress::report, &p, ptest::captureLog),
              STATUS_SUCCESS)
        << ptest::allLogged();
    ASSERT_FALSE(p.seen.empty());
    EXPECT_FLOAT_EQ(p.seen.back(), 100.0f);
    // The deletions freed 48 MiB; the check asks for 44, leaving 4 MiB for blocks the file system
    // writes or keeps meanwhile.
    const uint64_t after = looptest::allocatedBytes(disk->image());
    // The three deleted files' 48 MiB went back to the image's file system.
    EXPECT_LE(after + (44ull << 20), before) << "before " << before << " after " << after;

    // Read from the device again, not from the page cache.
    ASSERT_EQ(platform_unmount_volume(disk->partition(1).c_str(), nullptr), STATUS_SUCCESS);
    // -f forces a full check and -n changes nothing; 0 means no errors were found. The volume has
    // to be unmounted for this.
    EXPECT_EQ(looptest::run({"e2fsck", "-fn", disk->partition(1)}), 0);
    mp = disk->mount(disk->partition(1), "v");
    ASSERT_FALSE(mp.empty());
    for (int i = 0; i < 6; i += 2)
        EXPECT_EQ(looptest::sha256(mp + "/f" + std::to_string(i)), sums[static_cast<size_t>(i / 2)]) << i;
    EXPECT_EQ(entries(mp).size(), 4u);  // f0, f2, f4 and lost+found
}

TEST_F(RealVolumes, StopAfterTheFirstStep) {
    // 3 << 10 is 3072 MiB; the image is sparse, so it takes far less on the host.
    LOOP_TEST_REQUIRE(disk, 3 << 10, "label: dos\n,,L\n");
    std::string why;
    ASSERT_TRUE(disk->makeFileSystem(disk->partition(1), "ext4", &why)) << why;
    const std::string mp = disk->mount(disk->partition(1), "v");
    ASSERT_FALSE(mp.empty());
    Progress p;
    p.stopAfter = 1;
    EXPECT_EQ(platform_trim_volume(disk->partition(1).c_str(), &Progress::report, &p, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(p.seen.size(), 1u);  // of three steps of 1 GiB
    // Progress counts steps, not bytes: one of three gives 33.333, whereas 1 GiB of a partition
    // that begins 1 MiB into the image would give about 33.344, outside the tolerance.
    EXPECT_NEAR(p.seen[0], 100.0f / 3, 1e-3);
    EXPECT_EQ(entries(mp), std::vector<std::string>{"lost+found"});
}

TEST_F(RealVolumes, SpaceFilesOnARealFileSystem) {
    LOOP_TEST_REQUIRE(disk, 96, kTwoPartitions);
    std::string why;
    ASSERT_TRUE(disk->makeFileSystem(disk->partition(1), "ext4", &why)) << why;
    const std::string mp = disk->mount(disk->partition(1), "v");
    ASSERT_FALSE(mp.empty());
    kplatform::Machine& m = kplatform::machine();
    kplatform::VolumeStat st0, st1;
    ASSERT_EQ(m.statFileSystem(mp, &st0), 0);

    int fd = -1;
    ASSERT_EQ(m.createSpaceFile(mp, "trim1.tmp", &fd), 0);
    EXPECT_EQ(entries(mp), std::vector<std::string>{"lost+found"});  // no name, even now
    ASSERT_EQ(m.allocateFile(fd, 8 << 20), 0);
    ASSERT_EQ(m.statFileSystem(mp, &st1), 0);
    // At least 8 MiB, not exactly, because the file system may take blocks for its own records
    // too.
    EXPECT_GE((st0.freeBlocks - st1.freeBlocks) * st1.blockBytes, 8u << 20);

    std::vector<kplatform::FileExtent> extents;
    ASSERT_EQ(m.fileExtents(fd, &extents), 0);
    uint64_t bytes = 0;
    for (const auto& e : extents) {
        EXPECT_TRUE(e.flags & kplatform::EXTENT_UNWRITTEN);  // allocated, never written
        EXPECT_EQ(e.flags & ~(kplatform::EXTENT_UNWRITTEN | kplatform::EXTENT_LAST | kplatform::EXTENT_MERGED), 0u);
        EXPECT_LE(e.physical + e.length, 48ull << 20);  // inside the partition
        bytes += e.length;
    }
    EXPECT_EQ(bytes, 8u << 20);
    bool on = false;
    ASSERT_EQ(m.fileIsOnDevice(fd, disk->partition(1), &on), 0);
    EXPECT_TRUE(on);
    // The whole disk is not the device the file system sits on, so the partition must not be
    // mistaken for it.
    ASSERT_EQ(m.fileIsOnDevice(fd, disk->device(), &on), 0);
    EXPECT_FALSE(on);
    kplatform::VolumePlace place;
    ASSERT_EQ(m.volumePlace(disk->partition(1), &place), 0);
    EXPECT_EQ(place.kind, kplatform::VolumePlace::Stacked);  // a loop device is no drive
    ASSERT_EQ(m.closeFile(fd), 0);
    // The file had no name, so closing its only descriptor frees its blocks, and the count must
    // return to st0's.
    ASSERT_EQ(m.statFileSystem(mp, &st1), 0);
    EXPECT_EQ(st1.freeBlocks, st0.freeBlocks);

    // So the sector method refuses it, before making any file or sending anything.
    EXPECT_EQ(kplatform::trimVolumeBySectors(disk->partition(1).c_str(), nullptr, nullptr, ptest::captureLog),
              STATUS_IO_ERROR);
    EXPECT_TRUE(ptest::hasLine(0, "platform_trim_volume: Cannot get volume LAB offset error 18\n"));

    // Where the file system has no O_TMPFILE the file gets a name, unlinked at once.
    if (disk->makeFileSystem(disk->partition(2), "vfat", &why)) {
        const std::string fat = disk->mount(disk->partition(2), "fat");
        ASSERT_FALSE(fat.empty());
        ASSERT_EQ(m.createSpaceFile(fat, "trim2.tmp", &fd), 0);
        // vfat has no lost+found, so the directory must be completely empty while the file is
        // still open.
        EXPECT_TRUE(entries(fat).empty());
        EXPECT_EQ(m.allocateFile(fd, 1 << 20), 0);
        EXPECT_EQ(m.closeFile(fd), 0);
    } else {
        std::cout << "no vfat check: " << why << "\n";
    }
}

TEST_F(RealVolumes, ActiveSwapIsASystemDrive) {
    char names[PLATFORM_SYSTEM_NAMES_PER_VOLUME][PLATFORM_SYSTEM_NAME_LEN];
    int count = 0;
    if (platform_get_system_drives(names, &count, nullptr) != STATUS_SUCCESS)
        GTEST_SKIP() << "the root file system of this machine lies on no disk";
    if (!looptest::haveTool("swapon") || !looptest::haveTool("mkswap")) GTEST_SKIP() << "no swapon or mkswap";
    // An empty script: the whole device becomes swap, so the name to look for is the loop device
    // itself.
    LOOP_TEST_REQUIRE(disk, 48, "");
    ASSERT_EQ(looptest::run({"mkswap", disk->device()}), 0);
    if (looptest::run({"swapon", disk->device()}) != 0) GTEST_SKIP() << "swapon is refused here";
    const int st = platform_get_system_drives(names, &count, ptest::captureLog);
    // Swap goes off before the result is asserted; a failing ASSERT would otherwise return with
    // the device still in use and keep the loop disk from being detached.
    looptest::run({"swapoff", disk->device()});
    ASSERT_EQ(st, STATUS_SUCCESS);
    bool listed = false;
    for (int i = 0; i + 1 < count; ++i) listed = listed || disk->device() == names[i];
    EXPECT_TRUE(listed) << ptest::allLogged();
}

}  // namespace
