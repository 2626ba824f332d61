// Vendor command FEh and SMART pages of the simulated families: Torrand private data,
// the supercapacitor test page, the Sarvenal link settings, and the SMART data and
// threshold pages (ACS-2 7.52) with SMART enable and disable.
#include <gtest/gtest.h>

#include <set>

#include "sim_test_fixture.h"

using namespace simtest;

namespace {

const char* kFleet = R"({"timeScale": 0.001, "drives": [
  {"path": "/dev/sda", "family": "torrand2", "variant": "B", "torrand": {"config": "V42B1", "rom": 9}},
  {"path": "/dev/sdb", "family": "sarvenal", "variant": "R"},
  {"path": "/dev/sdc", "family": "sarvenal", "supercap": {"result": 2}},
  {"path": "/dev/sdd", "family": "sf1", "smart": {"enabled": false}},
  {"path": "/dev/sde", "family": "qx3",
   "smart": {"attributes": [{"id": 9, "current": 99, "raw": 4660}, {"id": 5, "flags": 51, "current": 4, "threshold": 5}]}}
]})";

class AtaVendor : public ::testing::Test {
protected:
    std::unique_ptr<ksim::SimMachine> m = fleet(kFleet);
};

TEST_F(AtaVendor, TorrandPrivateData) {
    Reply r = pioIn(*m, "/dev/sda", 0xFE, 0x04, 1, 0, 512);
    ASSERT_TRUE(ataOk(r));
    EXPECT_EQ(std::string(r.data.begin(), r.data.begin() + 5), "V42B1");
    EXPECT_EQ(r.data[8], 9);
    r = pioIn(*m, "/dev/sdb", 0xFE, 0x04, 1, 0, 512);
    EXPECT_EQ(r.data[0], 'R');  // Sarvenal letter
    EXPECT_TRUE(ataAborted(pioIn(*m, "/dev/sdd", 0xFE, 0x04, 1, 0, 512)));  // SandForce
    EXPECT_TRUE(ataAborted(pioIn(*m, "/dev/sde", 0xFE, 0x04, 1, 0, 512)));  // QX3
}

TEST_F(AtaVendor, SupercapacitorTestPage) {
    Reply r = pioIn(*m, "/dev/sdb", 0xFE, 0x07, 1, 0, 512);
    ASSERT_TRUE(ataOk(r));
    EXPECT_EQ(r.data[0], 1);
    r = pioIn(*m, "/dev/sdc", 0xFE, 0x07, 1, 0, 512);
    ASSERT_TRUE(ataOk(r));
    EXPECT_EQ(r.data[0], 2);
    // A second-generation Torrand drive without a supercapacitor.
    EXPECT_TRUE(ataAborted(pioIn(*m, "/dev/sda", 0xFE, 0x07, 1, 0, 512)));
}

TEST_F(AtaVendor, SarvenalLinkSettingsCarryNoSmartSignature) {
    EXPECT_TRUE(ataOk(nonData(*m, "/dev/sdb", 0xB0, 0xC4, 0, 2)));   // SATA speed
    EXPECT_TRUE(ataOk(nonData(*m, "/dev/sdb", 0xB0, 0xC3, 0, 1)));   // polarity 1
    EXPECT_TRUE(ataAborted(nonData(*m, "/dev/sdb", 0xB0, 0xC3, 0, 2)));
    EXPECT_TRUE(ataAborted(nonData(*m, "/dev/sda", 0xB0, 0xC4, 0, 2)));
}

TEST_F(AtaVendor, SmartPagesPerFamily) {
    for (const char* path : {"/dev/sda", "/dev/sdb", "/dev/sde"}) {
        SCOPED_TRACE(path);
        Reply d = pioIn(*m, path, 0xB0, 0xD0, 1, 0xC24F00, 512);
        Reply t = pioIn(*m, path, 0xB0, 0xD1, 1, 0xC24F00, 512);
        ASSERT_TRUE(ataOk(d));
        ASSERT_TRUE(ataOk(t));
        uint8_t sd = 0, st = 0;
        for (int i = 0; i < 512; ++i) {
            sd = static_cast<uint8_t>(sd + d.data[static_cast<size_t>(i)]);
            st = static_cast<uint8_t>(st + t.data[static_cast<size_t>(i)]);
        }
        EXPECT_EQ(sd, 0);  // checksum byte 511
        EXPECT_EQ(st, 0);
        for (int i = 0; i < 30; ++i)  // thresholds sit at the same positions
            EXPECT_EQ(d.data[2 + 12 * static_cast<size_t>(i)], t.data[2 + 12 * static_cast<size_t>(i)]);
    }
    // Sarvenal attributes include the power-loss protection entry 230.
    Reply d = pioIn(*m, "/dev/sdb", 0xB0, 0xD0, 1, 0xC24F00, 512);
    std::set<int> ids;
    for (int i = 0; i < 30; ++i) ids.insert(d.data[2 + 12 * static_cast<size_t>(i)]);
    EXPECT_TRUE(ids.count(230));
    // Attributes from the fleet: id, current value and raw value in their places.
    d = pioIn(*m, "/dev/sde", 0xB0, 0xD0, 1, 0xC24F00, 512);
    EXPECT_EQ(d.data[2], 9);
    EXPECT_EQ(d.data[5], 99);
    EXPECT_EQ(d.data[7] | d.data[8] << 8, 4660);
    // Attribute 5 (pre-failure) is at its threshold: SMART RETURN STATUS says so.
    const Reply rs = nonData(*m, "/dev/sde", 0xB0, 0xDA, 0, 0xC24F00);
    ASSERT_EQ(rs.sense.size(), 22u);
    EXPECT_EQ(rs.sense[8 + 9], 0xF4);
    EXPECT_EQ(rs.sense[8 + 11], 0x2C);
}

TEST_F(AtaVendor, SmartDisabledUntilEnabled) {
    EXPECT_EQ(word(identify(*m, "/dev/sdd"), 85) & 1, 0);
    EXPECT_TRUE(ataAborted(pioIn(*m, "/dev/sdd", 0xB0, 0xD0, 1, 0xC24F00, 512)));
    ASSERT_TRUE(ataOk(nonData(*m, "/dev/sdd", 0xB0, 0xD8, 0, 0xC24F00)));
    EXPECT_EQ(word(identify(*m, "/dev/sdd"), 85) & 1, 1);
    EXPECT_TRUE(ataOk(pioIn(*m, "/dev/sdd", 0xB0, 0xD0, 1, 0xC24F00, 512)));
    EXPECT_TRUE(m->driveState("/dev/sdd").smartEnabled);
}

}  // namespace
