// Volumes of the simulated machine: mount points, unmount, partition re-read after an
// erase, file-system figures, and TRIM of the free space (FITRIM and DATA SET
// MANAGEMENT), with what the drive's trace shows.
#include <gtest/gtest.h>

#include <cstring>

#include "sim_test_fixture.h"

using namespace simtest;

namespace {

const char* kFleet = R"({"timeScale": 0.0001, "drives": [
  {"path": "/dev/sda", "family": "qx3", "capacity": "1GiB",
   "volumes": [{"path": "/dev/sda1", "fs": "ext4", "start": 2048, "size": "256MiB", "free": "64MiB",
                "mount": ["/data", "/mnt/alias"]},
               {"path": "/dev/sda2", "fs": "iso9660", "start": 526336, "size": "64MiB", "mount": "/cdrom"}]},
  {"path": "/dev/sdb", "family": "other", "trim": false, "capacity": "1GiB",
   "volumes": [{"path": "/dev/sdb1", "fs": "vfat", "size": "512MiB", "mount": "/media/usb"}]},
  {"path": "/dev/sdc", "family": "torrand2", "capacity": "1GiB", "system": true}
]})";

class SimVolumes : public ::testing::Test {
protected:
    std::unique_ptr<ksim::SimMachine> m = fleet(kFleet);
};

TEST_F(SimVolumes, VolumesOfADisk) {
    const auto v = m->volumesOfDisk("/dev/sda");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].path, "/dev/sda1");
    EXPECT_EQ(v[0].fsType, "ext4");
    EXPECT_EQ(v[0].mountPoints, (std::vector<std::string>{"/data", "/mnt/alias"}));
    EXPECT_EQ(m->volumesOfDisk("/dev/sdc").size(), 1u);
    EXPECT_EQ(m->volumesOfDisk("/dev/sdc")[0].mountPoints, std::vector<std::string>{"/"});
}

TEST_F(SimVolumes, UnmountRemovesOneMountPointAtATime) {
    EXPECT_EQ(m->unmount("/data"), 0);
    EXPECT_EQ(m->volumesOfDisk("/dev/sda")[0].mountPoints, std::vector<std::string>{"/mnt/alias"});
    EXPECT_EQ(m->unmount("/data"), EINVAL);  // no longer a mount point
    EXPECT_EQ(m->unmount("/"), EBUSY);       // the running system
    const auto t = m->trace("/dev/sda");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].op, "umount");
    EXPECT_EQ(t[0].target, "/data");
}

TEST_F(SimVolumes, FileSystemFigures) {
    ksim::VolumeStat st;
    ASSERT_EQ(m->volumeInfo("/data", &st), 0);
    EXPECT_EQ(st.blockBytes, 4096u);
    EXPECT_EQ(st.totalBlocks, 256u * 1024 * 1024 / 4096);
    EXPECT_EQ(st.freeBlocks, 64u * 1024 * 1024 / 4096);
    EXPECT_EQ(st.sectorBytes, 512u);
    ASSERT_EQ(m->volumeInfo("/dev/sda1", &st), 0);
    ASSERT_EQ(m->unmount("/data"), 0);
    ASSERT_EQ(m->unmount("/mnt/alias"), 0);
    EXPECT_EQ(m->volumeInfo("/dev/sda1", &st), ENOENT);
}

TEST_F(SimVolumes, FitrimDiscardsExactlyTheFreeSpace) {
    uint64_t trimmed = 0;
    ASSERT_EQ(m->fitrim("/data", 0, UINT64_MAX, 0, &trimmed), 0);
    EXPECT_EQ(trimmed, 64ull << 20);
    EXPECT_TRUE(m->volumesOfDisk("/dev/sda")[0].trimmedFree);
    // The free space is the last 64 MiB of the 256 MiB volume starting at LBA 2048.
    const uint64_t freeLba = 2048 + (192ull << 20) / 512, freeSectors = (64ull << 20) / 512;
    const auto t = m->trace("/dev/sda");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].op, "FITRIM");
    EXPECT_EQ(t[0].target, "/data");
    ASSERT_FALSE(t[0].trimmed.empty());
    EXPECT_EQ(t[0].trimmed.front().lba, freeLba);
    uint64_t total = 0;
    for (const auto& r : t[0].trimmed) {
        EXPECT_LE(r.count, 65535u);
        total += r.count;
    }
    EXPECT_EQ(total, freeSectors);
    EXPECT_EQ(m->driveState("/dev/sda").trimmed, (std::vector<ksim::LbaRange>{{freeLba, freeSectors}}));
    uint8_t s[512];
    ASSERT_TRUE(m->readSector("/dev/sda", freeLba, s));
    EXPECT_EQ(s[100], 0);
    ASSERT_TRUE(m->readSector("/dev/sda", freeLba - 1, s));
    EXPECT_NE(s[100], 0);  // used space keeps its data

    // A range that covers part of the free space only.
    auto fresh = fleet(kFleet);
    ASSERT_EQ(fresh->fitrim("/data", 200ull << 20, 8ull << 20, 0, &trimmed), 0);
    EXPECT_EQ(trimmed, 8ull << 20);
    EXPECT_FALSE(fresh->volumesOfDisk("/dev/sda")[0].trimmedFree);
    // A range off the block grid: only the whole 4 KiB blocks inside it.
    fresh->clearTrace("/dev/sda");
    ASSERT_EQ(fresh->fitrim("/data", (210ull << 20) + 100, 3 * 4096 + 50, 0, &trimmed), 0);
    EXPECT_EQ(trimmed, 2u * 4096);
    const auto unaligned = fresh->trace("/dev/sda");
    ASSERT_EQ(unaligned.size(), 1u);
    ASSERT_EQ(unaligned[0].trimmed.size(), 1u);
    EXPECT_EQ(unaligned[0].trimmed[0], (ksim::LbaRange{2048 + ((210ull << 20) + 4096) / 512, 16}));
}

TEST_F(SimVolumes, FitrimRefusals) {
    uint64_t trimmed = 0;
    EXPECT_EQ(m->fitrim("/cdrom", 0, UINT64_MAX, 0, &trimmed), EOPNOTSUPP);     // iso9660
    EXPECT_EQ(m->fitrim("/media/usb", 0, UINT64_MAX, 0, &trimmed), EOPNOTSUPP);  // no TRIM
    EXPECT_EQ(m->fitrim("/nowhere", 0, UINT64_MAX, 0, &trimmed), ENOENT);
    EXPECT_EQ(m->discardMaxBytes("sda"), 2147450880u);
    EXPECT_EQ(m->discardMaxBytes("sdb"), 0u);
}

TEST_F(SimVolumes, DataSetManagementTrimThroughSgIo) {
    // Two ranges in one 512-byte block (ACS-2 7.9.3.2: LBA in bits 47:0, count 63:48).
    std::vector<uint8_t> list(512);
    auto entry = [&](size_t i, uint64_t lba, uint16_t n) {
        const uint64_t v = lba | uint64_t{n} << 48;
        for (int b = 0; b < 8; ++b) list[8 * i + static_cast<size_t>(b)] = static_cast<uint8_t>(v >> (8 * b));
    };
    entry(0, 5000, 65535);
    entry(1, 100, 1);
    Ata16 a;
    a.protocol = DMA;
    a.extend = true;
    a.tLength = 2;
    a.feature = 0x01;
    a.count = 1;
    a.device = 0x40;
    a.command = 0x06;
    ASSERT_TRUE(ataOk(ata(*m, "/dev/sda", a, DataDir::ToDevice, 0, list)));
    const auto t = m->trace("/dev/sda");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].name, "DATA SET MANAGEMENT");
    EXPECT_EQ(t[0].trimmed, (std::vector<ksim::LbaRange>{{5000, 65535}, {100, 1}}));
    uint8_t s[512];
    ASSERT_TRUE(m->readSector("/dev/sda", 5000 + 65534, s));
    EXPECT_EQ(s[100], 0);

    // A range past the end of the drive: refused, nothing trimmed (IDNF).
    entry(0, (1ull << 30) / 512 - 1, 2);
    entry(1, 0, 0);
    const Reply r = ata(*m, "/dev/sda", a, DataDir::ToDevice, 0, list);
    uint8_t status = 0, error = 0;
    ASSERT_TRUE(ataRegisters(r, &status, &error));
    EXPECT_EQ(status & 1, 1);
    EXPECT_EQ(error, 0x10);
    EXPECT_EQ(m->driveState("/dev/sda").trimmed.size(), 2u);
    // A drive without TRIM aborts the command.
    EXPECT_TRUE(ataAborted(ata(*m, "/dev/sdb", a, DataDir::ToDevice, 0, list)));
}

TEST_F(SimVolumes, PartitionReReadAfterAnErase) {
    int h = -1;
    ASSERT_EQ(m->openDevice("/dev/sda", &h), 0);
    EXPECT_EQ(m->rereadPartitions(h), EBUSY);  // mounted partitions
    for (const char* mp : {"/data", "/mnt/alias", "/cdrom"}) ASSERT_EQ(m->unmount(mp), 0);
    EXPECT_EQ(m->rereadPartitions(h), 0);
    EXPECT_EQ(m->volumesOfDisk("/dev/sda").size(), 2u);  // table unchanged

    // Secure erase (master password, normal erase), then re-read: the table is gone.
    std::vector<uint8_t> block(512);
    block[0] = 0x01;
    std::memcpy(block.data() + 2, "KRVMASTERPASSWORDFACTORYDEFAULT", 31);
    ASSERT_TRUE(ataOk(nonData(*m, "/dev/sda", 0xF3)));
    ASSERT_TRUE(ataOk(pioOut(*m, "/dev/sda", 0xF4, 0, 1, 0, block)));
    EXPECT_EQ(m->volumesOfDisk("/dev/sda").size(), 2u);  // until the kernel reads it again
    EXPECT_EQ(m->rereadPartitions(h), 0);
    EXPECT_TRUE(m->volumesOfDisk("/dev/sda").empty());
    int part = -1;
    EXPECT_EQ(m->openDevice("/dev/sda1", &part), ENOENT);
    EXPECT_EQ(m->trace("/dev/sda").back().op, "BLKRRPART");
    m->closeDevice(h);
}

}  // namespace
