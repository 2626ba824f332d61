// TRIM of a simulated drive's volumes: the support query, a whole run with its
// progress, a run the port stops, and the status lines and failure lines after.
#include <gtest/gtest.h>

#include <vector>

#include "ops/trim.h"
#include "ops_fixture.h"

namespace {

class Progress : public kops::TrimUi {
public:
    bool progress(float percent) override {
        values.push_back(percent);
        return static_cast<int>(values.size()) < stopAfter;
    }
    int stopAfter = 1 << 30;
    std::vector<float> values;
};

class TrimRun : public opstest::FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        loadDrives(R"([
          {"path": "/dev/sda", "family": "qx3", "vendorData": "auto",
           "volumes": [{"path": "/dev/sda1", "fs": "ext4", "start": 2048, "size": "100GB", "free": "60GB", "mount": "/srv/a"},
                       {"path": "/dev/sda2", "fs": "ext4", "start": 209717248, "size": "100GB", "free": "60GB", "mount": "/srv/b"}]},
          {"path": "/dev/sdb", "family": "sf1", "vendorData": "auto", "discard": false,
           "volumes": [{"path": "/dev/sdb1", "fs": "ext4", "size": "110GB", "free": "70GB", "mount": "/mnt/vireo"}]}
        ])");
    }
    // FITRIM requests per mount point.
    std::map<std::string, int> fitrims(const std::string& path) const {
        std::map<std::string, int> n;
        for (const auto& t : sim_->trace(path))
            if (t.op == "FITRIM") ++n[t.target];
        return n;
    }
};

TEST_F(TrimRun, TrimsEveryVolumeWithProgressUpToTheEnd) {
    const kops::TrimSupport support = kops::checkTrimSupport("/dev/sda", opstest::log::capture);
    EXPECT_EQ(support.status, 0);
    EXPECT_TRUE(support.supported);
    EXPECT_FALSE(kops::checkTrimSupport("/dev/sdb", opstest::log::capture).supported);

    sim_->clearTrace("/dev/sda");
    Progress p;
    const kops::TrimResult r = kops::runTrim("/dev/sda", p, opstest::log::capture);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.stopped);
    ASSERT_FALSE(p.values.empty());
    EXPECT_EQ(p.values.back(), 100.0f);
    const auto whole = fitrims("/dev/sda");
    EXPECT_EQ(whole.size(), 2u);
    EXPECT_GT(whole.at("/srv/a"), 1);
    EXPECT_EQ(kops::finishTrim(r, {}, opstest::log::capture), "Success");

    // Stopped at the first report: no volume gets more than the range under way.
    sim_->clearTrace("/dev/sda");
    Progress stop;
    stop.stopAfter = 1;
    const kops::TrimResult s = kops::runTrim("/dev/sda", stop, opstest::log::capture);
    EXPECT_EQ(s.status, 0);
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(stop.values.size(), 1u);
    for (const auto& [mount, n] : fitrims("/dev/sda")) EXPECT_LE(n, 1) << mount;
    EXPECT_EQ(kops::finishTrim(s, {}, opstest::log::capture), "TRIM stopped.");
    EXPECT_EQ(opstest::log::joined().find("TRIM failure"), std::string::npos);
}

TEST_F(TrimRun, AFailureGivesItsStatusLineAndLogsTheDrive) {
    opstest::log::clear();
    EXPECT_FALSE(kops::checkTrimSupport("/dev/sdz", opstest::log::capture).supported);
    EXPECT_TRUE(opstest::log::has(0, "Check Trim Available. Error: 28\n")) << opstest::log::joined();

    Progress p;
    const kops::TrimResult r = kops::runTrim("/dev/sdz", p, opstest::log::capture);
    ASSERT_NE(r.status, 0);
    kops::DriveRecord gone;
    gone.modelName = "KRV SSD Quill III 512GB";
    gone.configId = "Q3CFG";
    const std::string text = kops::finishTrim(r, gone, opstest::log::capture);
    EXPECT_EQ(text, "TRIM failed. Error " + std::to_string(r.status));
    EXPECT_TRUE(opstest::log::has(0, "TRIM failure. Error: " + std::to_string(r.status) + "\n"));
    EXPECT_TRUE(opstest::log::has(0, "Device info: KRV SSD Quill III 51 Q3CFG         \n")) << opstest::log::joined();
}

}  // namespace
