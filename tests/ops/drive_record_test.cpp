// The drive record that the GUI's drive list, kestrum-cli and the update flow share:
// which drives are read and how far, over a simulated fleet (the drives' traces).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ops/drive_record.h"
#include "ops_fixture.h"

namespace {

using opstest::FlowTest;

constexpr const char* kFleet = R"([
    {"path": "/dev/sda", "family": "torrand1", "variant": 1, "firmware": "E00001F3", "torrandConfig": "E11A0",
     "capacity": "64GB"},
    {"path": "/dev/sdb", "family": "other", "model": "Othermaker SSD 500GB", "firmware": "EXT0AB6Q",
     "capacity": "500GB"},
    {"path": "/dev/sdc", "family": "qx3", "firmware": "Q3.0.4",
     "vendorData": {"version": 5, "components": [{"type": 1, "family": 6, "data": [2]}]}}])";

std::vector<std::string> names(const std::vector<ksim::TraceEntry>& trace) {
    std::vector<std::string> n;
    for (const auto& t : trace)
        if (t.op == "SG_IO") n.push_back(t.name);
    return n;
}

TEST_F(FlowTest, OnlyTheMakersDrivesAreReadPastIdentify) {
    loadDrives(kFleet);
    const std::vector<kops::DriveRecord> makers = kops::listDrives(false, nullptr);
    ASSERT_EQ(makers.size(), 2u);
    EXPECT_EQ(makers[0].devicePath, "/dev/sda");
    EXPECT_EQ(makers[1].devicePath, "/dev/sdc");
    EXPECT_EQ(makers[1].driveIndex, 2);  // the listing's position, not the record's
    // Another maker's drive answers IDENTIFY and is asked nothing else.
    const std::vector<std::string> other = names(sim_->trace("/dev/sdb"));
    ASSERT_FALSE(other.empty());
    for (const std::string& n : other) EXPECT_EQ(n, other[0]);

    const std::vector<kops::DriveRecord> all = kops::listDrives(true, nullptr);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_FALSE(all[1].maker);
    EXPECT_EQ(kops::trimmed(all[1].modelName), "Othermaker SSD 500GB");
    EXPECT_EQ(all[1].capacityText(), "500 GB");
    EXPECT_EQ(kops::trimmed(all[1].firmwareRevision), "EXT0AB6Q");
}

TEST_F(FlowTest, TheRecordShowsWhatTheDriveListShows) {
    loadDrives(kFleet);
    // An early Torrand revision in decimal.
    const kops::DriveRecord early = kops::readDrive("/dev/sda", 0, nullptr);
    EXPECT_TRUE(early.valid);
    EXPECT_EQ(early.firmwareRevision, "499");
    EXPECT_TRUE(early.firmwareRevisionKnown);
    EXPECT_EQ(early.capacityText(), "64 GB");
    EXPECT_EQ(std::string(kops::familyName(early.controllerFamily)), "Torrand1");

    // A maker's drive with vendor data newer than this program: listed as unsupported,
    // with its identity and revision as IDENTIFY has them, and no family.
    const kops::DriveRecord newer = kops::readDrive("/dev/sdc", 2, nullptr);
    EXPECT_TRUE(newer.maker);
    EXPECT_FALSE(newer.valid);
    EXPECT_NE(newer.vendorStatus, 0);
    EXPECT_EQ(newer.controllerFamily, 0);
    EXPECT_EQ(kops::trimmed(newer.firmwareRevision), "Q3.0.4");
    EXPECT_TRUE(newer.configId.empty());

    // The WWN check of a pane's drive: the same drive answers, another one does not.
    EXPECT_TRUE(kops::isStillPresent(early, nullptr));
    kops::DriveRecord moved = early;
    moved.devicePath = "/dev/sdb";
    EXPECT_FALSE(kops::isStillPresent(moved, nullptr));
    moved.devicePath = "/dev/sdz";
    EXPECT_FALSE(kops::isStillPresent(moved, nullptr));
}

}  // namespace
