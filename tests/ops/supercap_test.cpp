// The supercap test on simulated drives: charged, failed with its lines, and a drive
// without a supercapacitor, to which nothing is sent.
#include <gtest/gtest.h>

#include "ops/supercap.h"
#include "ops_fixture.h"

namespace {

class Supercap : public opstest::FlowTest {};

TEST_F(Supercap, ResultByTheDrivesAnswer) {
    loadDrives(R"([
      {"path": "/dev/sda", "family": "torrand2", "variant": 862079, "supercap": {"result": 1}},
      {"path": "/dev/sdb", "family": "torrand2", "variant": 862079, "model": "KRV SSD Sarvenal E3 800GB",
       "torrandConfig": "C3R10", "supercap": {"result": 2}},
      {"path": "/dev/sdc", "family": "torrand2", "variant": "A"}
    ])");
    struct Case {
        const char* path;
        kops::SupercapResult result;
        int status;
        const char* text;
        bool sent;
    };
    const Case cases[] = {
        {"/dev/sda", kops::SupercapResult::Charged, 0, "Supercap fully charged!", true},
        {"/dev/sdb", kops::SupercapResult::Failed, 39, "Supercap test failed. Error 39", true},
        {"/dev/sdc", kops::SupercapResult::NoSupercap, 10, kops::kNoSupercapTest, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const kops::DriveRecord d = drive(c.path);
        sim_->clearTrace(c.path);
        opstest::log::clear();
        const kops::SupercapOutcome o = kops::runSupercapTest(d, opstest::log::capture);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.text, c.text);
        EXPECT_EQ(sim_->trace(c.path).empty(), !c.sent);
        const bool failed = c.result == kops::SupercapResult::Failed;
        EXPECT_EQ(opstest::log::has(0, "Supercap test failure. Error: 39\n"), failed);
        EXPECT_EQ(opstest::log::has(0, "Device info: KRV SSD Sarvenal E3  3ITC3R10         \n"), failed)
            << opstest::log::joined();
    }
}

}  // namespace
