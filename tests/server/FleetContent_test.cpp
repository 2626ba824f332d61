// Releases for a simulated fleet: what the drive core reads off each drive decides
// the target and version, and each image is one the drive's own loader takes.
#include <gtest/gtest.h>

#include "server/lib/FleetContent.h"

namespace {

TEST(FleetVersions, CountTheLastRunOfDigitsAsText) {
    struct Case {
        const char* now;
        const char* next;
        const char* previous;
    };
    const Case cases[] = {
        {"1.3.2", "1.3.3", "1.3.1"},       {"2.06", "2.07", "2.05"},
        {"2.10", "2.11", "2.09"},          {"1.2.9", "1.2.10", "1.2.8"},
        {"E00001F3", "E00001F4", "E00001F2"}, {"3R12", "3R13", "3R11"},
        {"Q3.0", "Q3.1", ""},              {"R99999999999999999999999", "R100000000000000000000000",
                                            "R99999999999999999999998"},
        {"ABC", "ABC.1", ""},              {"  ", "1", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kserver::nextVersion(c.now), c.next) << c.now;
        EXPECT_EQ(kserver::previousVersion(c.now), c.previous) << c.now;
    }
}

TEST(FleetReleases, RefusesAFleetThatDoesNotLoadOrAChosenDriveItLacks) {
    std::vector<kserver::FleetRelease> out;
    std::string error;
    EXPECT_FALSE(kserver::fleetReleases("{\"drives\": 5}", {}, &out, nullptr, &error));
    EXPECT_FALSE(error.empty());
    kserver::FleetContentOptions o;
    o.rejected.insert("/dev/sdz");
    EXPECT_FALSE(kserver::fleetReleases(R"({"drives": [{"path": "/dev/sda", "family": "qx3"}]})", o, &out, nullptr,
                                        &error));
    EXPECT_NE(error.find("/dev/sdz"), std::string::npos) << error;
}

}  // namespace
