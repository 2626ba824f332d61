// Releases for a simulated fleet: what the drive core reads off each drive decides
// the target and version, and each image is one the drive's own loader takes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "server/lib/FleetContent.h"
#include "server_fixture.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/sim_machine.h"

namespace {

// The rows cover the edges of counting in text. Counting up may lengthen the number (1.2.9 to
// 1.2.10), while 2.10 counts down to 2.09 and keeps its width. Only the last digit run moves, so
// E00001F3 becomes E00001F4. The long run of nines exceeds 64 bits, so converting it to an integer
// type would fail that row.
TEST(FleetVersions, CountTheLastRunOfDigitsAsText) {
    struct Case {
        const char* now;
        const char* next;
        // Empty when nothing lower can be formed: the last number is already 0, as in Q3.0, or the
        // text holds no digits, as in ABC.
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
    // Here drives is a number instead of a list, so the load itself fails.
    EXPECT_FALSE(kserver::fleetReleases("{\"drives\": 5}", {}, &out, nullptr, &error));
    EXPECT_FALSE(error.empty());
    kserver::FleetContentOptions o;
    o.rejected.insert("/dev/sdz");
    // This fleet holds only /dev/sda, so the refusal comes from the rejected path, and the error
    // has to name it.
    EXPECT_FALSE(kserver::fleetReleases(R"({"drives": [{"path": "/dev/sda", "family": "qx3"}]})", o, &out, nullptr,
                                        &error));
    EXPECT_NE(error.find("/dev/sdz"), std::string::npos) << error;
}

}  // namespace

namespace {

// A file that cannot be opened reads as an empty string, which the emptiness check on the state
// below catches.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FleetReleases, ADriveUpdatedSinceGetsOneNewerThanWhatItRunsNow) {
    TempDir dir;
    const std::string fleet = R"({"drives": [{"path": "/dev/sda", "family": "qx3",
                                  "vendorString": "KRV_SSD_512G_QX3", "firmware": "Q3.0.4"}]})";
    dir.write("fleet.json", fleet);
    {
        // The drive is updated to Q3.0.7; its state file keeps that.
        std::string error;
        auto m = ksim::loadSimFleetFile(dir.path() + "/fleet.json", &error);
        ASSERT_NE(m, nullptr) << error;
        // The SSDInterface calls below name the drive only by path and reach it through the
        // installed machine, so this comes before them.
        kplatform::setMachine(std::move(m));
        std::vector<uint8_t> image;
        kfwimage::ImageSpec s;
        s.kind = kfwimage::ImageKind::QX3;
        s.revision = "Q3.0.7";
        s.size = 64 * 1024;
        ASSERT_TRUE(kfwimage::writeImage(s, &image, &error)) << error;
        VendorData vd{};
        int synthesized = 0;
        ASSERT_EQ(SSDInterface::getVendorData("/dev/sda", &vd, &synthesized, nullptr), 0);
        ASSERT_EQ(SSDInterface::dlNANDControllerFW("/dev/sda", image.data(), image.size(), &vd, nullptr, nullptr), 0);
        kplatform::setMachine(nullptr);
    }
    const std::string state = readText(dir.path() + "/fleet.json.state.json");
    ASSERT_FALSE(state.empty());

    // The private copy of the state goes in TMPDIR and leaves nothing there.
    ASSERT_TRUE(dir.mkdirs("tmp"));
    const std::string tmp = dir.path() + "/tmp";
    const char* oldTmp = std::getenv("TMPDIR");
    // Copied because the setenv that follows may invalidate the pointer from getenv; after that
    // the pointer only tells whether the variable was set.
    const std::string saved = oldTmp ? oldTmp : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    // With no state the drive runs the Q3.0.4 of the fleet text, so the release is Q3.0.5; with
    // the saved state it runs Q3.0.7 and the release is Q3.0.8.
    for (const auto& [stateJson, newer] : {std::pair<std::string, std::string>{"", "Q3.0.5"}, {state, "Q3.0.8"}}) {
        kserver::FleetContentOptions o;
        o.stateJson = stateJson;
        std::vector<kserver::FleetRelease> out;
        std::string error;
        ASSERT_TRUE(kserver::fleetReleases(fleet, o, &out, nullptr, &error)) << error;
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].ver, newer);
    }
    if (oldTmp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(tmp)) left.push_back(e.path().string());
    // gtest evaluates the streamed message only on failure, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(left.empty()) << left.front();
    // The state file is only read.
    EXPECT_EQ(readText(dir.path() + "/fleet.json.state.json"), state);
}

}  // namespace
