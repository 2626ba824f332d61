// The TRIM of a whole drive on real file systems: a partitioned loop device whose
// partition table also holds an extended-partition container and a partition with no
// file system, as Linux installs commonly have. Needs root and loop devices; skips
// with the reason where this machine has neither.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdsets_fixture.h"
#include "loop_disk_fixture.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/platform/machine.h"

using cmdtest::clearLog;
using cmdtest::captureLog;
using cmdtest::logged;

namespace {

class RealDriveTrim : public ::testing::Test {
protected:
    void SetUp() override {
        kplatform::setMachine(kplatform::makeLinuxMachine());
        clearLog();
    }
    void TearDown() override { kplatform::setMachine(nullptr); }
};

int keepGoing(float percent, void* context) {
    static_cast<std::vector<float>*>(context)->push_back(percent);
    return 1;
}

}  // namespace

TEST_F(RealDriveTrim, EveryMountedVolumeGivesBackItsFreeSpaceAndKeepsItsFiles) {
    // p1 ext4, p2 the extended container, p5 without a file system, p6 ext4.
    LOOP_TEST_REQUIRE(disk, 192, "label: dos\n,64M,L\n,,E\n,16M,L\n,,L\n");
    std::string why;
    ASSERT_TRUE(disk->makeFileSystem(disk->partition(1), "ext4", &why)) << why;
    ASSERT_TRUE(disk->makeFileSystem(disk->partition(6), "ext4", &why)) << why;
    const std::string a = disk->mount(disk->partition(1), "a");
    const std::string b = disk->mount(disk->partition(6), "b");
    ASSERT_FALSE(a.empty() || b.empty());

    // On each volume a file that stays and 24 MiB that are deleted again.
    std::vector<std::string> kept = {a + "/kept", b + "/kept"}, sums;
    for (size_t i = 0; i < kept.size(); ++i) {
        const std::string mp = i == 0 ? a : b;
        ASSERT_TRUE(looptest::writeRandomFile(kept[i], 4 << 20, static_cast<uint32_t>(i)));
        ASSERT_TRUE(looptest::writeRandomFile(mp + "/gone", 24 << 20, static_cast<uint32_t>(10 + i)));
        ASSERT_EQ(::unlink((mp + "/gone").c_str()), 0);
        sums.push_back(looptest::sha256(kept[i]));
    }
    ::sync();
    const uint64_t before = looptest::allocatedBytes(disk->image());

    std::vector<float> progress;
    ASSERT_EQ(SSDInterface::trimDrive(disk->device().c_str(), &keepGoing, &progress, &captureLog), STATUS_SUCCESS);
    EXPECT_FALSE(progress.empty());
    EXPECT_TRUE(logged(2, "SSDInterface::trimDrive - " + disk->partition(2) + " holds no mounted file system\n"));
    EXPECT_TRUE(logged(2, "SSDInterface::trimDrive - " + disk->partition(5) + " holds no mounted file system\n"));
    const uint64_t after = looptest::allocatedBytes(disk->image());
    // Both volumes' deleted data went back to the image's file system.
    EXPECT_LE(after + (2 * 22ull << 20), before) << "before " << before << " after " << after;

    // Read back from the devices, not from the page cache.
    ASSERT_EQ(SSDInterface::unmountDrive(disk->device().c_str(), &captureLog), STATUS_SUCCESS);
    EXPECT_FALSE(looptest::isMounted(a));
    EXPECT_FALSE(looptest::isMounted(b));
    for (int p : {1, 6}) EXPECT_EQ(looptest::run({"e2fsck", "-fn", disk->partition(p)}), 0) << p;
    ASSERT_EQ(disk->mount(disk->partition(1), "a"), a);
    ASSERT_EQ(disk->mount(disk->partition(6), "b"), b);
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(looptest::sha256(kept[i]), sums[i]) << kept[i];
}
