// The volume services against the simulated machine: unmounting a drive and re-reading
// it around a secure erase, the TRIM support flag, and the TRIM of every volume of a
// drive, read from the machine's mount table and the drive's trace.
#include <string>
#include <vector>

#include "cmdsets_fixture.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdinterface_fixture.h"

using namespace sitest;
using cmdtest::clearLog;
using cmdtest::captureLog;
using cmdtest::logged;

namespace {

using Strings = std::vector<std::string>;

const char* kFleet = R"([
  {"path": "/dev/sdb", "family": "qx3", "capacity": "64GiB", "volumes": [
     {"path": "/dev/sdb1", "fs": "ext4", "start": 2048, "size": "8GiB", "free": "2GiB", "mount": ["/mnt/a", "/srv/a"]},
     {"path": "/dev/sdb2", "fs": "swap", "start": 16779264, "size": "1GiB", "mount": []},
     {"path": "/dev/sdb3", "fs": "vfat", "start": 18876416, "size": "4GiB", "free": "1GiB", "mount": ["/data"]}]},
  {"path": "/dev/sdc", "family": "qx3", "capacity": "64GiB"},
  {"path": "/dev/sdd", "family": "qx3", "discard": false},
  {"path": "/dev/sde", "family": "qx3", "capacity": "64GiB", "volumes": [
     {"path": "/dev/sde1", "fs": "ext4", "start": 2048, "size": "2GiB", "mount": ["/e1"]},
     {"path": "/dev/sde2", "fs": "zfs", "start": 4196352, "size": "2GiB", "mount": ["/e2"], "alsoOn": ["/dev/sdf"]},
     {"path": "/dev/sde3", "fs": "ext4", "start": 8390656, "size": "2GiB", "mount": ["/e3"]}]},
  {"path": "/dev/sdf", "family": "qx3", "capacity": "64GiB"},
  {"path": "/dev/sys", "family": "qx3", "capacity": "64GiB", "volumes": [
     {"path": "/dev/sys1", "fs": "ext4", "size": "32GiB", "mount": ["/"]}]}
])";

std::vector<float> g_percent;
int g_stopAfter = -1;  // calls answered before the callback asks to stop; -1 never

int recordTrim(float percent, void* context) {
    EXPECT_EQ(context, &g_percent);
    g_percent.push_back(percent);
    return g_stopAfter < 0 || static_cast<int>(g_percent.size()) <= g_stopAfter ? 1 : 0;
}

class Volumes : public SimServices {
protected:
    void SetUp() override {
        load(kFleet);
        clearLog();
        g_percent.clear();
        g_stopAfter = -1;
    }

    Strings mountsOf(const std::string& disk) {
        Strings out;
        for (const auto& v : sim().volumesOfDisk(disk))
            out.insert(out.end(), v.mountPoints.begin(), v.mountPoints.end());
        return out;
    }
    Strings ops(const std::string& disk, const std::string& op) {
        Strings out;
        for (const auto& t : sim().trace(disk))
            if (t.op == op) out.push_back(t.target);
        return out;
    }
    // Bytes the drive discarded through the file system mounted at mountPoint.
    uint64_t discarded(const std::string& disk, const std::string& mountPoint) {
        uint64_t bytes = 0;
        for (const auto& t : sim().trace(disk))
            if (t.op == "FITRIM" && t.target == mountPoint)
                for (const auto& r : t.trimmed) bytes += r.count * 512;
        return bytes;
    }
};

}  // namespace

TEST_F(Volumes, EraseOfAMountedDriveUnmountsErasesAndRereadsIt) {
    // The kernel keeps the partition table while a partition is mounted.
    EXPECT_EQ(SSDInterface::refreshDrive("/dev/sdb", &captureLog), STATUS_IO_ERROR);

    EXPECT_EQ(SSDInterface::unmountDrive("/dev/sdb", &captureLog), STATUS_SUCCESS);
    EXPECT_TRUE(mountsOf("/dev/sdb").empty());
    EXPECT_EQ(ops("/dev/sdb", "umount").size(), 3u);

    SSDInterface::setEraseWait([](unsigned) {});
    VendorData vd{};
    vd.components[0].type = COMPONENT_NAND_CONTROLLER;
    vd.components[0].family[0] = FAMILY_QX3;
    EXPECT_EQ(SSDInterface::secureErase("/dev/sdb", &vd, nullptr, nullptr, nullptr), STATUS_SUCCESS);
    SSDInterface::setEraseWait(nullptr);
    EXPECT_EQ(sim().volumesOfDisk("/dev/sdb").size(), 3u);  // until the system reads the drive again

    clear("/dev/sdb");
    EXPECT_EQ(SSDInterface::refreshDrive("/dev/sdb", &captureLog), STATUS_SUCCESS);
    EXPECT_EQ(ops("/dev/sdb", "BLKRRPART").size(), 1u);
    EXPECT_TRUE(sim().volumesOfDisk("/dev/sdb").empty());  // the erased drive has no partitions
    EXPECT_EQ(opens(), closes());
}

TEST_F(Volumes, UnmountAndRefreshFailures) {
    // The running system's volume cannot be unmounted; the status comes back unchanged.
    EXPECT_EQ(SSDInterface::unmountDrive("/dev/sys", &captureLog), STATUS_IO_ERROR);
    EXPECT_EQ(mountsOf("/dev/sys"), Strings{"/"});
    EXPECT_TRUE(logged(0, "platform_unmount_drive: Failed to unmount volume. (28)\n"));

    EXPECT_EQ(SSDInterface::unmountDrive("/dev/sdc", &captureLog), STATUS_SUCCESS);  // no volumes

    clearLog();
    EXPECT_EQ(SSDInterface::refreshDrive("/dev/none", &captureLog), STATUS_IO_ERROR);
    EXPECT_TRUE(logged(0, "SSDInterface::refreshDrive - Failed to open device.\n"));
}

TEST_F(Volumes, TrimSupportFlag) {
    struct Case {
        const char* path;
        int status;
        int flag;
    } cases[] = {
        {"/dev/sdc", STATUS_SUCCESS, 1},
        {"/dev/sdd", STATUS_SUCCESS, 0},  // the kernel sends it no discards
        {"/dev/none", STATUS_IO_ERROR, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        int flag = -1;
        EXPECT_EQ(SSDInterface::isTrimSupported(c.path, &flag, &captureLog), c.status);
        EXPECT_EQ(flag, c.flag);
    }
    EXPECT_TRUE(logged(0, "SSDInterface::isTrimSupported - Failed to open device.\n"));
    EXPECT_EQ(SSDInterface::isTrimSupported("/dev/sdc", nullptr, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(opens(), closes() + 1);  // the one that did not open
}

TEST_F(Volumes, TrimDriveTrimsEveryMountedVolumeInOrder) {
    EXPECT_EQ(SSDInterface::trimDrive("/dev/sdb", &recordTrim, &g_percent, &captureLog), STATUS_SUCCESS);
    const Strings trims = ops("/dev/sdb", "FITRIM");
    ASSERT_FALSE(trims.empty());
    EXPECT_EQ(trims.front(), "/mnt/a");  // a volume is trimmed once, through its first mount point
    EXPECT_EQ(trims.back(), "/data");
    for (const auto& t : trims) EXPECT_NE(t, "/srv/a");
    EXPECT_EQ(discarded("/dev/sdb", "/mnt/a"), 2ull << 30);  // all the free space, nothing else
    EXPECT_EQ(discarded("/dev/sdb", "/data"), 1ull << 30);
    EXPECT_FALSE(g_percent.empty());
    // The swap partition holds no mounted file system: nothing to trim there.
    EXPECT_TRUE(logged(2, "SSDInterface::trimDrive - /dev/sdb2 holds no mounted file system\n"));

    // Without volumes there is nothing to do, and without a callback nothing to report.
    EXPECT_EQ(SSDInterface::trimDrive("/dev/sdc", nullptr, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_TRUE(ops("/dev/sdc", "FITRIM").empty());
    EXPECT_EQ(SSDInterface::trimDrive("/dev/none", nullptr, nullptr, nullptr), STATUS_IO_ERROR);
}

TEST_F(Volumes, StopAsked) {
    g_stopAfter = 0;  // the first report already asks to stop
    EXPECT_EQ(SSDInterface::trimDrive("/dev/sdb", &recordTrim, &g_percent, &captureLog), STATUS_SUCCESS);
    EXPECT_EQ(g_percent.size(), 1u);
    EXPECT_LT(discarded("/dev/sdb", "/mnt/a"), 2ull << 30);
    // The volume after the stopped one is not started.
    EXPECT_EQ(ops("/dev/sdb", "FITRIM"), Strings{"/mnt/a"});
}

TEST_F(Volumes, FirstVolumeThatCannotBeTrimmedEndsTheDrive) {
    // The middle volume refuses FITRIM and spans two drives, so its sectors cannot be
    // named either.
    EXPECT_EQ(SSDInterface::trimDrive("/dev/sde", &recordTrim, &g_percent, &captureLog), STATUS_IO_ERROR);
    const Strings trims = ops("/dev/sde", "FITRIM");
    ASSERT_FALSE(trims.empty());
    for (const auto& t : trims) EXPECT_EQ(t, "/e1");  // the third volume is never reached
    EXPECT_TRUE(logged(0, "platform_trim_volume: Cannot get volume LAB offset error 18\n"));
}
