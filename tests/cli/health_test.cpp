// kestrum-cli health, and the health object of smart and info, on simulated drives whose
// SMART pages put attributes at, below and past their thresholds: the verdict, the
// deciding attributes, the measures, the security state and the exit bit mask.
#include <gtest/gtest.h>

#include "cli_fixture.h"

using nlohmann::json;

namespace {

// Attributes 5 and 12 carry the verdicts. On sda, 5 has current 2 against threshold 3, so it fails
// now; on sdb, 12 has current 90 but worst 5 against threshold 10, so it failed only in the past.
// Attributes with threshold 0 decide nothing. sdc gives no SMART attributes, and sdf answers
// command 0xB0 with an error each time. Changing a number here changes the expectations of the
// tests below.
const json kDrives = json::parse(R"([
  {"path": "/dev/sda", "family": "SF2", "model": "KRV SSD Vireo II 240GB", "serial": "KRV2VR0002401",
   "firmware": "2.06", "capacity": "240GB", "sfConfigId": "2B0206KRV",
   "smart": {"attributes": [{"id": 9, "flags": 50, "current": 98, "worst": 97, "threshold": 0, "raw": 1234},
                            {"id": 5, "flags": 51, "current": 2, "worst": 2, "threshold": 3, "raw": 7},
                            {"id": 194, "flags": 34, "current": 70, "worst": 60, "threshold": 0, "raw": 41}]}},
  {"path": "/dev/sdb", "family": "Torrand1", "variant": 3, "model": "KRV SSD Ostrel S1 128GB",
   "serial": "KRV0S10001287", "firmware": "3.11", "capacity": "128GB", "torrandConfig": "E31A0",
   "smart": {"attributes": [{"id": 9, "flags": 50, "current": 100, "worst": 100, "threshold": 0, "raw": 77},
                            {"id": 12, "flags": 50, "current": 90, "worst": 5, "threshold": 10, "raw": 3},
                            {"id": 233, "flags": 50, "current": 64, "worst": 64, "threshold": 0, "raw": 64}]},
   "security": {"supported": true, "frozen": true, "userPassword": "krv"}},
  {"path": "/dev/sdc", "family": "Torrand1", "variant": 3, "model": "KRV SSD Ostrel S1 256GB",
   "serial": "KRV0S10002567", "firmware": "3.11", "capacity": "256GB", "torrandConfig": "E31A0"},
  {"path": "/dev/sdf", "family": "QX2", "model": "KRV SSD Quill 256GB", "serial": "KRVQ20002568",
   "firmware": "Q2.10", "capacity": "256GB", "vendorString": "B2A10C05",
   "faults": [{"match": {"command": "0xB0"}, "times": "always", "ataError": {"status": "0x51", "error": "0x04"}}]},
  {"path": "/dev/sdd", "family": "other", "model": "Othermaker SSD 500GB", "serial": "OM5000A771",
   "firmware": "EXT0AB6Q", "capacity": "500GB"}
])");

class Health : public CliTest {
protected:
    // GoogleTest runs this before each test, so each starts from the whole kDrives fleet. The
    // override hides the base version, which therefore has to be called explicitly.
    void SetUp() override {
        CliTest::SetUp();
        writeFleet(kDrives);
    }
};

// One drive's expected judgement. exit is checked against both the process status and the JSON
// exitCode; deciding is compared by index, so its order counts.
struct VerdictCase {
    const char* path;
    int exit;
    const char* verdict;
    std::vector<std::pair<int, const char*>> deciding;  // id, when
};

// health and smart must agree on one judgement per drive. For sda the status is 8 | 16 = 24, for
// sdb 32, and for sdc 0 with an empty deciding list.
TEST_F(Health, VerdictDecidingAttributesAndExitMask) {
    const VerdictCase cases[] = {
        {"/dev/sda", 8 | 16, "failing", {{5, "now"}}},
        {"/dev/sdb", 32, "failedInPast", {{12, "past"}}},
        {"/dev/sdc", 0, "passed", {}},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.path);
        for (const char* command : {"health", "smart"}) {
            SCOPED_TRACE(command);
            const CliRun r = run({command, c.path, "--json"});
            EXPECT_EQ(r.exit, c.exit) << r.err;
            const json doc = r.json();
            EXPECT_EQ(doc["exitCode"], c.exit);
            EXPECT_EQ(doc["ok"], true);  // the command did its work; the bits tell the drive's state
            const json& h = doc["health"];
            EXPECT_EQ(h["verdict"], c.verdict);
            EXPECT_EQ(h["thresholdsRead"], true);
            // ASSERT rather than EXPECT: the loop below indexes up to the expected size, so a
            // shorter array must end the test here.
            ASSERT_EQ(h["deciding"].size(), c.deciding.size()) << h.dump();
            for (size_t i = 0; i < c.deciding.size(); ++i) {
                EXPECT_EQ(h["deciding"][i]["id"], c.deciding[i].first);
                EXPECT_EQ(h["deciding"][i]["when"], c.deciding[i].second);
            }
        }
        // The same verdict in text, with the same exit status.
        const CliRun text = run({"health", c.path});
        EXPECT_EQ(text.exit, c.exit);
        // The two spaces before the id and the one after keep 5 from matching inside a longer
        // number such as 15.
        for (const auto& [id, when] : c.deciding)
            EXPECT_NE(text.out.find("  " + std::to_string(id) + " "), std::string::npos) << text.out;
    }
    EXPECT_NE(run({"health", "/dev/sda"}).out.find("FAILING"), std::string::npos);
    EXPECT_NE(run({"smart", "/dev/sdc"}).out.find("Health:          PASSED"), std::string::npos);
}

// The measures come from the fleet's attributes: sda's temperature 41 is the raw value of 194 and
// its hours 1234 the raw value of 9.
TEST_F(Health, MeasuresAndSecurityState) {
    json h = run({"health", "/dev/sda", "--json"}).json()["health"];
    EXPECT_EQ(h["temperatureC"], 41);
    EXPECT_EQ(h["powerOnHours"], 1234);
    EXPECT_TRUE(h["lifeLeftPercent"].is_null());  // no life attribute on this drive
    EXPECT_EQ(h["deciding"][0]["value"], 2);
    EXPECT_EQ(h["deciding"][0]["threshold"], 3);
    // The type follows the lowest flag bit: attribute 5 has flags 51, which is odd, so it is a
    // pre-failure attribute.
    EXPECT_EQ(h["deciding"][0]["type"], "preFailure");

    // h now holds sdb's health and must keep it until the comparison with info at the end.
    h = run({"health", "/dev/sdb", "--json"}).json()["health"];
    // Attribute 233 has 64 as both its current and raw value, so this does not tell which one is
    // used.
    EXPECT_EQ(h["lifeLeftPercent"], 64);
    EXPECT_EQ(h["powerOnHours"], 77);
    // enabled follows from the user password set in the fleet, not from a field of its own. The
    // whole object is compared, so an added key fails too.
    EXPECT_EQ(h["security"], json({{"supported", true}, {"enabled", true}, {"locked", false}, {"frozen", true}}));

    // info carries the same object.
    EXPECT_EQ(run({"info", "/dev/sdb", "--json"}).json()["drive"]["health"], h);
}

TEST_F(Health, AllDrivesAreJudgedAndTheirBitsCombined) {
    const CliRun r = run({"health", "--all", "--json"});
    // The drives' bits are ORed: 24 | 32 | 0 | 4 = 60.
    EXPECT_EQ(r.exit, 8 | 16 | 32 | 4) << r.err;  // sdf's SMART read fails
    const json doc = r.json();
    ASSERT_EQ(doc["drives"].size(), 4u);  // the other maker's drive is not judged
    // Entries are expected in fleet order, where sdf comes before the skipped sdd and so lands at
    // index 3.
    const std::vector<std::pair<const char*, int>> want = {
        {"/dev/sda", 24}, {"/dev/sdb", 32}, {"/dev/sdc", 0}, {"/dev/sdf", 4}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(doc["drives"][i]["device"], want[i].first);
        EXPECT_EQ(doc["drives"][i]["exitBits"], want[i].second);
    }
    // A drive whose SMART read fails keeps its entry, with a null health and its own exit bits.
    EXPECT_TRUE(doc["drives"][3]["health"].is_null());
}

// Here the command itself fails: 1 for wrong arguments, 2 for a drive that is absent or of another
// maker, 4 for a failed SMART read.
TEST_F(Health, FailuresAreTheLowBitsOfTheMask) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* message;
    };
    const Case cases[] = {
        {{"health"}, 1, "missing DEVICE"},
        {{"health", "--all", "/dev/sda"}, 1, "takes no DEVICE"},
        {{"health", "/dev/sdz"}, 2, "/dev/sdz: no such drive"},
        {{"smart", "/dev/sdd"}, 2, "not a drive of KRV"},
        {{"health", "/dev/sdf"}, 4, "Could not retrieve SMART data for this drive."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        CliRun r = run(c.args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Each case runs a second time with --json, on a copy because the case is const.
        std::vector<std::string> withJson = c.args;
        withJson.push_back("--json");
        r = run(withJson);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(r.json()["exitCode"], c.exit);
        // ok is false here, whereas a failing drive that was read, such as sda with exit 24, still
        // reports ok true.
        EXPECT_EQ(r.json()["ok"], false);
    }
}

}  // namespace
