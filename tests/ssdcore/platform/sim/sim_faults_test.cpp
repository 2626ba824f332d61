// Faults from the fleet file happen where it says: on the matching request, after the
// skipped ones, as often as asked; drives that disappear after N commands.
#include <gtest/gtest.h>

#include "sim_test_fixture.h"

using namespace simtest;

namespace {

// Both arguments are pasted into the JSON as they stand. The faults text must be a complete array,
// "[]" for none, and extra lands inside the drive object right after it, so it has to begin with a
// comma.
std::unique_ptr<ksim::SimMachine> withFaults(const std::string& faults, const std::string& extra = "") {
    return fleet(R"({"timeScale": 0.001, "drives": [{"path": "/dev/sda", "family": "sf2", "faults": )" + faults +
                 extra + "}]}");
}

const uint8_t kInquiry[6] = {0x12, 0x00, 0x00, 0x00, 0x60, 0x00};

TEST(SimFaults, AtaErrorOnceThenTheCommandWorks) {
    // The fault names neither "skip" nor "times", so it hits the first IDENTIFY and is then used
    // up.
    auto m = withFaults(R"([{"match": {"command": "0xEC"}, "ataError": {"status": "0x51", "error": "0x40"}}])");
    Reply r = pioIn(*m, "/dev/sda", 0xEC, 0, 1, 0, 512);
    uint8_t status = 0, error = 0;
    ASSERT_TRUE(ataRegisters(r, &status, &error));
    EXPECT_EQ(status, 0x51);
    EXPECT_EQ(error, 0x40);
    EXPECT_EQ(senseCode(r).key, 0x03);  // UNC: MEDIUM ERROR 11/04
    EXPECT_EQ(senseCode(r).asc, 0x11);
    EXPECT_TRUE(ataOk(pioIn(*m, "/dev/sda", 0xEC, 0, 1, 0, 512)));
    const auto t = m->trace("/dev/sda");
    ASSERT_EQ(t.size(), 2u);
    // The failed request is traced like the good one; only the fault flag tells them apart.
    EXPECT_TRUE(t[0].fault);
    EXPECT_FALSE(t[1].fault);
}

TEST(SimFaults, MatchFieldsSkipAndAlways) {
    // SMART READ LOG of log E0h fails from the second request on; other logs work.
    auto m = withFaults(R"([{"match": {"command": "0xB0", "feature": "0xD5", "lbaLow": "0xE0"},
                            "skip": 1, "times": "always", "ataError": {}}])");
    // This first matching request is let through by "skip": 1.
    EXPECT_TRUE(ataOk(pioIn(*m, "/dev/sda", 0xB0, 0xD5, 1, 0xC24F00 | 0xE0, 512)));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(ataAborted(pioIn(*m, "/dev/sda", 0xB0, 0xD5, 1, 0xC24F00 | 0xE0, 512)));
    // lbaLow is compared with the low byte of the LBA alone: C24FE0h matches E0h, C24F00h does
    // not.
    EXPECT_TRUE(ataOk(pioIn(*m, "/dev/sda", 0xB0, 0xD5, 1, 0xC24F00 | 0x00, 512)));
    EXPECT_TRUE(ataOk(pioIn(*m, "/dev/sda", 0xB0, 0xD0, 1, 0xC24F00, 512)));
}

TEST(SimFaults, SenseBusyHostAndErrno) {
    // All four faults match the same INQUIRY and each fires once, in list order. The requests
    // below must therefore keep that order, and the fifth finds no fault left.
    auto m = withFaults(R"([{"match": {"cdb0": "0x12"}, "sense": {"key": 3, "asc": "0x11", "ascq": 0}},
                            {"match": {"cdb0": "0x12"}, "busy": true},
                            {"match": {"cdb0": "0x12"}, "hostStatus": 7},
                            {"match": {"cdb0": "0x12"}, "errno": 5}])");
    Reply r = send(*m, "/dev/sda", kInquiry, 6, DataDir::FromDevice, 96);
    EXPECT_EQ(r.res.status, 0x02);
    EXPECT_EQ(senseCode(r).key, 0x03);
    EXPECT_EQ(senseCode(r).asc, 0x11);
    r = send(*m, "/dev/sda", kInquiry, 6, DataDir::FromDevice, 96);
    EXPECT_EQ(r.res.status, 0x08);
    EXPECT_TRUE(r.sense.empty());
    r = send(*m, "/dev/sda", kInquiry, 6, DataDir::FromDevice, 96);
    EXPECT_EQ(r.res.hostStatus, 7);
    r = send(*m, "/dev/sda", kInquiry, 6, DataDir::FromDevice, 96);
    // An errno fails the call itself, so it shows in err, while the three faults before it show in
    // the result fields.
    EXPECT_EQ(r.err, 5);
    r = send(*m, "/dev/sda", kInquiry, 6, DataDir::FromDevice, 96);
    EXPECT_EQ(r.err, 0);
    EXPECT_EQ(r.res.status, 0x00);
    EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 11), "ATA");
}

TEST(SimFaults, SlowCommandAndItsTimeOut) {
    // The delay covers both requests, and only their timeouts decide the outcome: 30000 ms is over
    // the first limit of 5000 and under the second of 60000. The delay and timeouts are in drive
    // time, which timeScale 0.001 shortens to about 30 ms of waiting.
    auto m = withFaults(R"([{"match": {"command": "0xEC"}, "times": 2, "delayMs": 30000}])");
    int h = -1;
    ASSERT_EQ(m->openDevice("/dev/sda", &h), 0);
    Ata16 a;
    a.protocol = PIO_IN;
    a.tDirIn = true;
    a.tLength = 2;
    a.count = 1;
    a.command = 0xEC;
    const auto c = cdb16(a);
    uint8_t buf[512];
    kplatform::SgIoRequest req;
    req.cdb = c.data();
    req.cdbLen = 16;
    req.dir = DataDir::FromDevice;
    req.data = buf;
    req.dataLen = 512;
    req.timeoutMs = 5000;
    kplatform::SgIoResult res;
    // A timeout is not a failed call: sgIo returns 0 and reports it in hostStatus.
    ASSERT_EQ(m->sgIo(h, req, &res), 0);
    EXPECT_EQ(res.hostStatus, 0x03);  // DID_TIME_OUT after 5 s of drive time
    req.timeoutMs = 60000;
    ASSERT_EQ(m->sgIo(h, req, &res), 0);
    EXPECT_EQ(res.hostStatus, 0);
    EXPECT_EQ(res.durationMs, 30000u);
    m->closeDevice(h);
}

TEST(SimFaults, DriveDisappearsAfterNCommands) {
    auto m = withFaults("[]", R"(, "disappearAfter": 3)");
    int h = -1;
    // Opened while the drive still exists, so that a handle outliving its drive can be tried
    // below. Opening does not count towards the three commands.
    ASSERT_EQ(m->openDevice("/dev/sda", &h), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(send(*m, "/dev/sda", kInquiry, 6, DataDir::FromDevice, 96).err, 0);
    kplatform::SgIoRequest req;
    req.cdb = kInquiry;
    req.cdbLen = 6;
    kplatform::SgIoResult res;
    EXPECT_EQ(m->sgIo(h, req, &res), ENODEV);
    // The stale handle must still close cleanly, though the path can no longer be opened.
    EXPECT_EQ(m->closeDevice(h), 0);
    EXPECT_EQ(m->openDevice("/dev/sda", &h), ENOENT);
    EXPECT_TRUE(m->blockDeviceNames().empty());
}

}  // namespace
