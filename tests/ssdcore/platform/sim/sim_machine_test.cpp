// The simulated machine's primitives: device nodes and handles, the sysfs facts of
// each disk, the system disk, kernel release and administrator flag, the trace, and
// drives used from several threads at once.
#include <gtest/gtest.h>

#include <thread>

#include "sim_test_fixture.h"

using namespace simtest;

namespace {

// The order of the drives matters, because the name list is checked against it. The two 256GB
// disks exist to carry /dev/md0, and only /dev/sda is marked as the system disk.
const char* kFleet = R"({"kernelRelease": "6.11.4-amd64", "drives": [
  {"path": "/dev/sda", "family": "qx3", "model": "KRV SSD Quill III 512GB", "firmware": "Q3.0.4", "system": true,
   "capacity": "512GB"},
  {"path": "/dev/sim/krv0", "bus": "sas-bridge", "family": "sarvenal", "bridge": {"vendor": "KRV", "product": "VERIN SAS 800"}},
  {"path": "/dev/nvme0n1", "bus": "nvme", "model": "Othermaker NVMe 1TB", "firmware": "3B2QGXA7"},
  {"path": "/dev/sdb", "bus": "usb", "capacity": "8GB", "bridge": {"vendor": "Generic", "product": "Flash Disk"},
   "volumes": [{"path": "/dev/sdb1", "fs": "vfat", "size": "7GB", "mount": "/media/stick"}]},
  {"path": "/dev/sdc", "family": "qx3", "capacity": "256GB"},
  {"path": "/dev/sdd", "family": "qx3", "capacity": "256GB"}],
  "volumes": [{"path": "/dev/md0", "fs": "ext4", "size": "200GB", "disks": ["/dev/sdc", "/dev/sdd"], "mount": "/srv"}]})";

class SimMachine : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so every test starts with its own
    // machine and no traces or handles carry over.
    std::unique_ptr<ksim::SimMachine> m = fleet(kFleet);
};

TEST_F(SimMachine, BlockDevicesAsSysfsListsThem) {
    // Sysfs cannot hold a slash in a name, so /dev/sim/krv0 appears as sim!krv0. The volumes
    // /dev/sdb1 and /dev/md0 are not listed, as they are not drives.
    EXPECT_EQ(m->blockDeviceNames(),
              (std::vector<std::string>{"sda", "sim!krv0", "nvme0n1", "sdb", "sdc", "sdd"}));
    kplatform::BlockDeviceInfo i;
    ASSERT_TRUE(m->blockDeviceInfo("sda", &i));
    EXPECT_EQ(i.path, "/dev/sda");
    EXPECT_EQ(i.subsystem, "scsi");
    EXPECT_EQ(i.vendor, "ATA");
    EXPECT_EQ(i.model, "KRV SSD Quill II");  // the first 16 characters
    // The revision is the last four characters of the eight-character firmware field: "Q3.0.4"
    // padded with two spaces ends in ".4" and those spaces, which are trimmed.
    EXPECT_EQ(i.rev, ".4");
    // Sizes in GB are decimal: 512GB is 512 * 10^9 bytes.
    EXPECT_EQ(i.sizeBytes, 512000000000ull);
    // The lookup takes a device path as well as a sysfs name, and the name it fills in is the
    // sysfs form.
    ASSERT_TRUE(m->blockDeviceInfo("/dev/sim/krv0", &i));
    EXPECT_EQ(i.name, "sim!krv0");
    EXPECT_EQ(i.subsystem, "scsi");
    EXPECT_EQ(i.vendor, "KRV");
    EXPECT_EQ(i.model, "VERIN SAS 800");
    ASSERT_TRUE(m->blockDeviceInfo("nvme0n1", &i));
    EXPECT_EQ(i.subsystem, "nvme");
    EXPECT_EQ(i.vendor, "");
    ASSERT_TRUE(m->blockDeviceInfo("sdb", &i));
    EXPECT_TRUE(i.removable);
    EXPECT_TRUE(i.usb);
    EXPECT_EQ(i.vendor, "Generic");
    EXPECT_FALSE(m->blockDeviceInfo("sdz", &i));
    EXPECT_EQ(m->kernelRelease(), "6.11.4-amd64");
    EXPECT_TRUE(m->isUserAdmin());
}

TEST_F(SimMachine, SystemDiskAndVolumeDisks) {
    std::vector<std::string> disks, devices;
    ASSERT_EQ(m->systemDevices(&devices), 0);
    EXPECT_EQ(devices, std::vector<std::string>{"/dev/sda1"});  // made for the system drive
    ASSERT_EQ(m->disksOfVolume("/dev/md0", &disks), 0);
    EXPECT_EQ(disks, (std::vector<std::string>{"/dev/sdc", "/dev/sdd"}));
    // A whole disk counts as its own volume. The vector still holds the two disks of /dev/md0
    // here, so this also checks that the call replaces the contents and does not append.
    ASSERT_EQ(m->disksOfVolume("/dev/sdb", &disks), 0);
    EXPECT_EQ(disks, std::vector<std::string>{"/dev/sdb"});
    EXPECT_EQ(m->disksOfVolume("/dev/sdq1", &disks), ENOENT);

    // With no drive marked as system there is no system device to report, which is an error and
    // not an empty success.
    auto none = fleet(R"({"drives": [{"path": "/dev/sda"}]})");
    EXPECT_EQ(none->systemDevices(&devices), ENOENT);
}

TEST_F(SimMachine, HandlesOfDisksAndPartitions) {
    int disk = -1, part = -1;
    EXPECT_EQ(m->openDevice("/dev/sdx", &disk), ENOENT);
    ASSERT_EQ(m->openDevice("/dev/sda", &disk), 0);
    ASSERT_EQ(m->openDevice("/dev/sdb1", &part), 0);
    uint64_t bytes = 0;
    ASSERT_EQ(m->blockDeviceSize(disk, &bytes), 0);
    EXPECT_EQ(bytes, 512000000000ull);
    // A partition handle reports the 7GB of the partition, not the 8GB of the disk under it.
    ASSERT_EQ(m->blockDeviceSize(part, &bytes), 0);
    EXPECT_EQ(bytes, 7000000000ull);
    EXPECT_EQ(m->closeDevice(part), 0);
    // Nothing was opened since the first close, so the number cannot have been given out again and
    // must be invalid. The disk's handle is independent of it and stays open.
    EXPECT_EQ(m->closeDevice(part), EBADF);
    EXPECT_EQ(m->blockDeviceSize(part, &bytes), EBADF);
    EXPECT_EQ(m->closeDevice(disk), 0);

    auto user = fleet(R"({"admin": false, "drives": [{"path": "/dev/sda"}]})");
    EXPECT_FALSE(user->isUserAdmin());
    // The node exists, so the refusal is EACCES; a missing node gives ENOENT, as for /dev/sdx
    // above.
    EXPECT_EQ(user->openDevice("/dev/sda", &disk), EACCES);
}

TEST_F(SimMachine, TraceKeepsEveryRequestInOrder) {
    const uint8_t inquiry[6] = {0x12, 0x00, 0x00, 0x00, 0x60, 0x00};
    // The replies of these three requests are dropped, because only what the trace records about
    // them is tested.
    send(*m, "/dev/sda", inquiry, 6, DataDir::FromDevice, 96);
    pioIn(*m, "/dev/sda", 0xB0, 0xD5, 1, 0xC24F00 | 0x06, 512);
    pioOut(*m, "/dev/sda", 0xF1, 0, 1, 0, std::vector<uint8_t>(512, 0x33));
    const auto t = m->trace("/dev/sda");
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].op, "SG_IO");
    EXPECT_EQ(t[0].name, "INQUIRY");
    EXPECT_FALSE(t[0].ata);
    EXPECT_EQ(t[0].cdb, std::vector<uint8_t>(inquiry, inquiry + 6));
    EXPECT_EQ(t[0].dir, DataDir::FromDevice);
    EXPECT_EQ(t[0].length, 96u);
    EXPECT_TRUE(t[1].ata);
    EXPECT_EQ(t[1].name, "SMART READ LOG");
    EXPECT_EQ(t[1].tf.command, 0xB0);
    EXPECT_EQ(t[1].tf.feature, 0xD5);
    EXPECT_EQ(t[1].tf.count, 1);
    // The log address sits in the low byte below the SMART signature: C24F00h with log 06h gives
    // C24F06h.
    EXPECT_EQ(t[1].tf.lba, 0xC24F06u);
    EXPECT_EQ(t[1].protocol, PIO_IN);
    EXPECT_TRUE(t[1].ckCond);
    EXPECT_EQ(t[2].name, "SECURITY SET PASSWORD");
    EXPECT_EQ(t[2].dir, DataDir::ToDevice);
    // For data-out requests the trace keeps the bytes sent, so a test can check the payload as
    // well as the registers.
    EXPECT_EQ(t[2].dataOut, std::vector<uint8_t>(512, 0x33));
    EXPECT_EQ(t[2].ataStatus, 0x50);
    // Traces are kept per drive, so requests to /dev/sda leave this one empty.
    EXPECT_TRUE(m->trace("/dev/sdc").empty());
    m->clearTrace("/dev/sda");
    EXPECT_TRUE(m->trace("/dev/sda").empty());
}

TEST_F(SimMachine, DrivesServeSeveralThreads) {
    std::vector<std::thread> workers;
    // /dev/sda is listed twice so that two threads compete for one drive while the others run
    // beside them.
    for (const char* path : {"/dev/sda", "/dev/sda", "/dev/sdc", "/dev/sdd"}) {
        // The path is captured by value because the loop variable is gone by the time a thread may
        // read it.
        workers.emplace_back([this, path] {
            for (int i = 0; i < 50; ++i) {
                EXPECT_TRUE(ataOk(pioIn(*m, path, 0xEC, 0, 1, 0, 512)));
                EXPECT_TRUE(ataOk(nonData(*m, path, 0xB0, 0xD8, 0, 0xC24F00)));
            }
        });
    }
    // All threads must have finished before the traces are counted and before the fixture they use
    // is destroyed.
    for (auto& w : workers) w.join();
    // Each thread sends 50 * 2 = 100 requests, so two threads make 200 here. A smaller number
    // would mean that entries were lost between threads.
    EXPECT_EQ(m->trace("/dev/sda").size(), 200u);
    EXPECT_EQ(m->trace("/dev/sdc").size(), 100u);
}

TEST(SimMachineEntry, LoadFleetStringGivesTheSimulatedMachine) {
    std::string error;
    auto m = ksim::loadFleetString(R"({"drives": [{"path": "/dev/sda", "family": "sf1"}]})", &error);
    ASSERT_NE(m, nullptr) << error;
    // The cast checks the concrete type behind the returned pointer, which a non-null result alone
    // would not prove.
    EXPECT_NE(dynamic_cast<ksim::SimMachine*>(m.get()), nullptr);
    EXPECT_EQ(m->blockDeviceNames(), std::vector<std::string>{"sda"});
}

}  // namespace
