// Volumes and TRIM of the platform layer over a simulated machine: listing, unmounting,
// re-reading, file-system figures, FITRIM in steps, the sector method's DATA SET
// MANAGEMENT commands as the drive received them, and the range list itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform_test_fixture.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/platform/platform_internal.h"
#include "ssdcore/platform/trim_ranges.h"
#include "ssdcore/platform/platform.h"
#include "ssdcore/platform/sim/sim_machine.h"

namespace {

// sda: two partitions, the first mounted at two places. sdb: a drive on a host that
// sends no discards (FITRIM refused) that still takes DATA SET MANAGEMENT; its second
// volume is an md device over sdb and sdc. sdd: no volumes. sde: the system drive.
const char* kFleet = R"({"timeScale": 0.0001, "drives": [
  {"path": "/dev/sda", "family": "qx3", "capacity": "1GiB",
   "volumes": [{"path": "/dev/sda1", "fs": "ext4", "start": 2048, "size": "256MiB", "free": "64MiB",
                "mount": ["/data", "/mnt/alias"]},
               {"path": "/dev/sda2", "fs": "vfat", "start": 526336, "size": "64MiB", "free": "1MiB",
                "mount": "/boot/efi"}]},
  {"path": "/dev/sdb", "family": "qx3", "capacity": "8GiB", "discard": false,
   "volumes": [{"path": "/dev/sdb1", "fs": "ext4", "start": 2048, "size": "5GiB", "free": "4500MiB",
                "mount": "/srv"},
               {"path": "/dev/md0", "fs": "ext4", "start": 12582912, "size": "1GiB", "free": "512MiB",
                "mount": "/raid", "alsoOn": ["/dev/sdc"]}]},
  {"path": "/dev/sdc", "family": "other", "capacity": "4GiB"},
  {"path": "/dev/sdd", "family": "other", "capacity": "1GiB"},
  {"path": "/dev/sdf", "family": "other", "capacity": "1GiB", "discard": false,
   "volumes": [{"path": "/dev/sdf1", "fs": "ext2", "start": 2048, "size": "256MiB", "free": "128MiB",
                "mount": "/old"},
               {"path": "/dev/sdf2", "fs": "vfat", "start": 526336, "size": "256MiB", "free": "128MiB",
                "mount": "/media/fat"}]},
  {"path": "/dev/sde", "family": "torrand2", "capacity": "1GiB", "system": true}
]})";

class PlatformVolumes : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto sim = ksim::loadSimFleetString(kFleet, &error);
        ASSERT_NE(sim, nullptr) << error;
        m = sim.get();
        kplatform::setMachine(std::move(sim));
        ptest::clearLog();
    }
    void TearDown() override { kplatform::setMachine(nullptr); }

    std::vector<std::string> volumesOf(const char* drive) {
        char names[PLATFORM_MAX_VOLUMES][PLATFORM_VOLUME_NAME_LEN];
        int count = -1;
        EXPECT_EQ(platform_get_drive_mount_points(drive, names, &count, ptest::captureLog), STATUS_SUCCESS);
        return std::vector<std::string>(names, names + std::max(count, 0));
    }
    std::vector<std::string> mountsOf(const std::string& volume) {
        for (const auto& v : m->volumes())
            if (v.path == volume) return v.mountPoints;
        return {};
    }
    // The ranges every DATA SET MANAGEMENT the drive received discarded, in order.
    std::vector<ksim::LbaRange> dsmRanges(const std::string& drive) {
        std::vector<ksim::LbaRange> out;
        for (const auto& t : m->trace(drive))
            if (t.op == "SG_IO" && t.ata && t.tf.command == 0x06 && t.err == 0)
                out.insert(out.end(), t.trimmed.begin(), t.trimmed.end());
        return out;
    }

    ksim::SimMachine* m = nullptr;
};

TEST_F(PlatformVolumes, VolumesOfADrive) {
    EXPECT_EQ(volumesOf("/dev/sda"), (std::vector<std::string>{"/dev/sda1", "/dev/sda2"}));
    // A volume over two drives belongs to both.
    EXPECT_EQ(volumesOf("/dev/sdc"), std::vector<std::string>{"/dev/md0"});
    EXPECT_TRUE(volumesOf("/dev/sdd").empty());

    char names[PLATFORM_MAX_VOLUMES][PLATFORM_VOLUME_NAME_LEN];
    int count = 5;
    EXPECT_EQ(platform_get_drive_mount_points("/dev/sdz", names, &count, ptest::captureLog), STATUS_IO_ERROR);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(ptest::hasLine(0, "platform_get_drive_mount_points: Could not find first volume. (2)\n"));
}

TEST_F(PlatformVolumes, UnmountDriveRemovesEveryMountPoint) {
    EXPECT_EQ(platform_unmount_drive("/dev/sda", ptest::captureLog), STATUS_SUCCESS);
    EXPECT_TRUE(mountsOf("/dev/sda1").empty());  // both of its places
    EXPECT_TRUE(mountsOf("/dev/sda2").empty());
    EXPECT_TRUE(ptest::hasLine(3, "platform_unmount_volume: finding mount points of /dev/sda1\n"));
    EXPECT_TRUE(ptest::hasLine(3, "platform_unmount_mount_point: trying unmount of /mnt/alias\n"));
    // Nothing left to do, and a drive without volumes, are successes too.
    EXPECT_EQ(platform_unmount_drive("/dev/sda", nullptr), STATUS_SUCCESS);
    EXPECT_EQ(platform_unmount_drive("/dev/sdd", nullptr), STATUS_SUCCESS);

    ptest::clearLog();
    EXPECT_EQ(platform_unmount_drive("/dev/sdz", ptest::captureLog), STATUS_IO_ERROR);
    EXPECT_TRUE(ptest::hasLine(0, "platform_unmount_drive: Failed to get mount points (28)\n"));
}

TEST_F(PlatformVolumes, BusyMountStopsTheUnmount) {
    // The running system's root cannot be unmounted; the drive's unmount stops there.
    EXPECT_EQ(platform_unmount_drive("/dev/sde", ptest::captureLog), STATUS_IO_ERROR);
    EXPECT_TRUE(ptest::hasLine(0, "platform_unmount_mount_point: Failed to unmount mount point. (16)\n"));
    EXPECT_TRUE(ptest::hasLine(0, "platform_unmount_drive: Failed to unmount volume. (28)\n"));
    EXPECT_EQ(mountsOf("/dev/sde1"), std::vector<std::string>{"/"});
    EXPECT_EQ(platform_unmount_mount_point("/not/mounted", nullptr), STATUS_IO_ERROR);
    EXPECT_EQ(platform_unmount_volume("/dev/sdq9", nullptr), ENOENT);  // the error code itself
}

TEST_F(PlatformVolumes, VolumeInfo) {
    uint32_t cluster = 0, sector = 0;
    uint64_t total = 0, freeClusters = 0;
    ASSERT_EQ(platform_get_volume_info("/dev/sda1", &cluster, &total, &freeClusters, &sector, ptest::captureLog),
              STATUS_SUCCESS);
    EXPECT_EQ(cluster, 4096u);
    EXPECT_EQ(total, (256ull << 20) / 4096);
    EXPECT_EQ(freeClusters, (64ull << 20) / 4096);
    EXPECT_EQ(sector, 512u);

    ASSERT_EQ(platform_unmount_volume("/dev/sda1", nullptr), STATUS_SUCCESS);
    EXPECT_EQ(platform_get_volume_info("/dev/sda1", &cluster, &total, &freeClusters, &sector, ptest::captureLog),
              STATUS_IO_ERROR);
    EXPECT_TRUE(ptest::hasLine(
        0, "platform_get_volume_info: Could not get volume information for volume /dev/sda1 (error 2)\n"));
}

TEST_F(PlatformVolumes, RefreshDrive) {
    PlatformDevice* dev = nullptr;
    ASSERT_EQ(platform_dev_open("/dev/sda", &dev, nullptr), STATUS_SUCCESS);
    // Mounted partitions keep the old table.
    EXPECT_EQ(platform_refresh_drive(dev, ptest::captureLog), STATUS_IO_ERROR);
    EXPECT_TRUE(ptest::hasLine(3, "platform_refresh_drive: Calling IOCTL.\n"));
    EXPECT_TRUE(ptest::hasLine(0, "platform_refresh_drive: Could not refresh drive. (16)\n"));
    ASSERT_EQ(platform_unmount_drive("/dev/sda", nullptr), STATUS_SUCCESS);
    EXPECT_EQ(platform_refresh_drive(dev, nullptr), STATUS_SUCCESS);
    const auto t = m->trace("/dev/sda");
    EXPECT_TRUE(std::any_of(t.begin(), t.end(), [](const ksim::TraceEntry& e) { return e.op == "BLKRRPART"; }));
    platform_dev_close(dev, nullptr);

    PlatformDevice closed{-1, {}};
    EXPECT_EQ(platform_refresh_drive(&closed, ptest::captureLog), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(platform_refresh_drive(nullptr, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(ptest::hasLine(0, "platform_referesh_drive: Bad device handle.\n"));
}

TEST_F(PlatformVolumes, TrimEnabledFollowsTheDiscardLimit) {
    struct Case {
        const char* drive;
        int enabled;
    };
    for (const Case& c : {Case{"/dev/sda", 1}, Case{"/dev/sdb", 0}}) {
        PlatformDevice* dev = nullptr;
        ASSERT_EQ(platform_dev_open(c.drive, &dev, nullptr), STATUS_SUCCESS);
        ptest::clearLog();
        int enabled = -1;
        EXPECT_EQ(platform_is_trim_enabled(dev, &enabled, ptest::captureLog), STATUS_SUCCESS);
        EXPECT_EQ(enabled, c.enabled) << c.drive;
        EXPECT_TRUE(ptest::hasLine(2, c.enabled ? "Trim Enabled !!!\n" : "Trim Disabled !!!\n")) << c.drive;
        platform_dev_close(dev, nullptr);
    }
    int enabled = -1;
    EXPECT_EQ(platform_is_trim_enabled(nullptr, &enabled, ptest::captureLog), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(ptest::hasLine(0, "Open device Handle failed\n"));
}

struct Progress {
    std::vector<float> seen;
    int stopAfter = -1;  // return 0 on this call (1-based); -1 never
    static int report(float percent, void* ctx) {
        auto* p = static_cast<Progress*>(ctx);
        p->seen.push_back(percent);
        return static_cast<int>(p->seen.size()) == p->stopAfter ? 0 : 1;
    }
};

TEST_F(PlatformVolumes, FitrimTrimsTheFreeSpaceWithProgress) {
    Progress p;
    ASSERT_EQ(platform_trim_volume("/dev/sda1", &Progress::report, &p, ptest::captureLog), STATUS_SUCCESS);
    ASSERT_FALSE(p.seen.empty());
    EXPECT_FLOAT_EQ(p.seen.back(), 100.0f);
    // The drive discarded exactly the volume's free space: the last 64 MiB of it.
    uint64_t sectors = 0;
    for (const auto& t : m->trace("/dev/sda"))
        if (t.op == "FITRIM")
            for (const auto& r : t.trimmed) {
                EXPECT_GE(r.lba, 2048u + (192ull << 20) / 512);
                EXPECT_LE(r.lba + r.count, 2048u + (256ull << 20) / 512);
                sectors += r.count;
            }
    EXPECT_EQ(sectors, (64ull << 20) / 512);
    EXPECT_TRUE(dsmRanges("/dev/sda").empty());  // no sector method where FITRIM works

    EXPECT_EQ(platform_trim_volume("/dev/sdd1", nullptr, nullptr, ptest::captureLog), STATUS_IO_ERROR);
    EXPECT_TRUE(ptest::hasLine(0, "platform_trim_volume: Cannot get volume LAB offset error 2\n"));
}

TEST_F(PlatformVolumes, SectorMethodWhereFitrimIsRefused) {
    Progress p;
    ASSERT_EQ(platform_trim_volume("/dev/sdb1", &Progress::report, &p, ptest::captureLog), STATUS_SUCCESS)
        << ptest::allLogged();
    // 4500 MiB of free space: files of 0x7FFF0000, 0x7FFF0000 and the rest.
    ASSERT_EQ(p.seen.size(), 3u);
    EXPECT_NEAR(p.seen.back(), 100.0f, 1e-3);
    const auto ranges = dsmRanges("/dev/sdb");
    ASSERT_FALSE(ranges.empty());
    uint64_t sectors = 0;
    const uint64_t freeFrom = 2048 + ((5ull << 30) - (4500ull << 20)) / 512, volumeEnd = 2048 + (5ull << 30) / 512;
    for (const auto& r : ranges) {
        EXPECT_GE(r.lba, freeFrom);  // never a sector of the data in front of the free space
        EXPECT_LE(r.lba + r.count, volumeEnd);
        sectors += r.count;
    }
    EXPECT_EQ(sectors, (4500ull << 20) / 512);
    // Every command went out as the TRIM of at most one range block, with DMA.
    for (const auto& t : m->trace("/dev/sdb"))
        if (t.op == "SG_IO" && t.ata && t.tf.command == 0x06) {
            EXPECT_EQ(t.tf.feature & 0xFF, 0x01);
            EXPECT_EQ(t.tf.count, 1u);
            EXPECT_EQ(t.length, 512u);
            EXPECT_EQ(t.protocol, 6);  // DMA
        }
    EXPECT_EQ(m->openSpaceFiles(), 0u);  // every space file is gone
}

TEST_F(PlatformVolumes, SectorMethodStopsAndCleansUp) {
    Progress p;
    p.stopAfter = 1;
    ASSERT_EQ(platform_trim_volume("/dev/sdb1", &Progress::report, &p, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(p.seen.size(), 1u);
    uint64_t sectors = 0;
    for (const auto& r : dsmRanges("/dev/sdb")) sectors += r.count;
    EXPECT_EQ(sectors, 0x7FFF0000ull / 512);  // the first file only
    EXPECT_EQ(m->openSpaceFiles(), 0u);
}

TEST_F(PlatformVolumes, SectorMethodRefusesStackedVolumes) {
    // md0 spans two drives: its sectors are no single partition's. FITRIM would work on
    // sdc, so the sector method is asked for directly.
    EXPECT_EQ(kplatform::trimVolumeBySectors("/dev/md0", nullptr, nullptr, ptest::captureLog), STATUS_IO_ERROR);
    EXPECT_TRUE(ptest::hasLine(0, "platform_trim_volume: Cannot get volume LAB offset error 18\n"));
    EXPECT_TRUE(dsmRanges("/dev/sdb").empty());
    EXPECT_TRUE(dsmRanges("/dev/sdc").empty());
    EXPECT_EQ(m->openSpaceFiles(), 0u);
}

TEST_F(PlatformVolumes, SectorMethodRefusesFileSystemsItCannotMap) {
    // ext2 cannot allocate without writing, vfat tells no extents: both refused before
    // the free space is filled, nothing sent.
    for (const char* volume : {"/dev/sdf1", "/dev/sdf2"}) {
        ptest::clearLog();
        EXPECT_EQ(platform_trim_volume(volume, nullptr, nullptr, ptest::captureLog), STATUS_IO_ERROR) << volume;
        EXPECT_TRUE(ptest::hasLine(0, "platform_trim_volume: Cannot get volume LAB offset error 95\n"))
            << volume << "\n" << ptest::allLogged();
        EXPECT_EQ(m->openSpaceFiles(), 0u);
    }
    EXPECT_TRUE(dsmRanges("/dev/sdf").empty());
}

TEST(TrimRangeList, EntriesAndBlocks) {
    struct Case {
        uint64_t count;
        size_t entries;      // written into the block
        uint64_t lastCount;  // sectors of the last entry
        int status;
    };
    const Case cases[] = {
        {65535, 1, 65535, STATUS_SUCCESS},
        {65536, 2, 1, STATUS_SUCCESS},
        {64 * 65535ull, 64, 65535, STATUS_SUCCESS},
        {64 * 65535ull + 1, 0, 0, STATUS_IO_ERROR},  // 65 entries: a second block
    };
    for (const Case& c : cases) {
        uint8_t block[512];
        const uint64_t lba = 0x1234567;  // past 24 bits, and the last range still on the drive
        EXPECT_EQ(kplatform::buildTrimRanges(lba, c.count, block, sizeof block), c.entries) << c.count;
        if (c.entries) {
            // Entry i starts where entry i-1 ended; entries past the last are zero.
            uint64_t next = lba;
            for (size_t i = 0; i < 64; ++i) {
                uint64_t v = 0;
                for (int b = 7; b >= 0; --b) v = v << 8 | block[i * 8 + static_cast<size_t>(b)];
                if (i >= c.entries) {
                    EXPECT_EQ(v, 0u) << c.count << " entry " << i;
                    continue;
                }
                EXPECT_EQ(v & 0xFFFFFFFFFFFFull, next) << c.count << " entry " << i;
                const uint64_t n = v >> 48;
                EXPECT_EQ(n, i + 1 == c.entries ? c.lastCount : 65535u) << c.count << " entry " << i;
                next += n;
            }
            EXPECT_EQ(next, lba + c.count);
        }

        // The same range sent to a drive: refused past one block, and nothing sent.
        std::string error;
        auto sim = ksim::loadSimFleetString(R"({"drives": [{"path": "/dev/sda", "capacity": "64GiB"}]})", &error);
        ASSERT_NE(sim, nullptr) << error;
        ksim::SimMachine* sm = sim.get();
        kplatform::setMachine(std::move(sim));
        ptest::clearLog();
        PlatformDevice* dev = nullptr;
        ASSERT_EQ(platform_dev_open("/dev/sda", &dev, nullptr), STATUS_SUCCESS);
        EXPECT_EQ(platform_send_trim_command(dev, lba, c.count, ptest::captureLog), c.status) << c.count;
        platform_dev_close(dev, nullptr);
        std::vector<ksim::LbaRange> got;
        for (const auto& t : sm->trace("/dev/sda"))
            if (t.op == "SG_IO") got.insert(got.end(), t.trimmed.begin(), t.trimmed.end());
        EXPECT_EQ(got.size(), c.entries) << c.count;
        EXPECT_EQ(ptest::hasLine(0, "platform_send_trim_command::length exceeds limit\n"), c.status != STATUS_SUCCESS);
        kplatform::setMachine(nullptr);
    }
}

TEST(TrimRangeList, RefusesRangesPastFortyEightBits) {
    std::string error;
    auto sim = ksim::loadSimFleetString(R"({"drives": [{"path": "/dev/sda", "capacity": "1GiB"}]})", &error);
    ASSERT_NE(sim, nullptr) << error;
    ksim::SimMachine* sm = sim.get();
    kplatform::setMachine(std::move(sim));
    PlatformDevice* dev = nullptr;
    ASSERT_EQ(platform_dev_open("/dev/sda", &dev, nullptr), STATUS_SUCCESS);
    // Cut to 48 bits this would discard LBA 0 onwards.
    EXPECT_EQ(platform_send_trim_command(dev, (1ull << 48) - 8, 16, nullptr), STATUS_IO_ERROR);
    EXPECT_EQ(platform_send_trim_command(dev, 100, 0, nullptr), STATUS_SUCCESS);  // nothing to do
    platform_dev_close(dev, nullptr);
    const auto t = sm->trace("/dev/sda");
    EXPECT_EQ(std::count_if(t.begin(), t.end(), [](const ksim::TraceEntry& e) { return e.op == "SG_IO"; }), 0);
    kplatform::setMachine(nullptr);
}

}  // namespace
