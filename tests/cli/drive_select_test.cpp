// Naming a drive: its path, a udev link to it, its serial number or its WWN; a name that
// fits no drive or more than one ends with exit 3 and the candidates.
#include <gtest/gtest.h>

#include "cli_fixture.h"

using nlohmann::json;

namespace {

// Checks which of four simulated drives kestrum-cli picks for a path, link, serial number or WWN.
// The table holds no WWNs, so SetUp runs list once and keeps them in wwn_ for the tests. Good
// names go through info and health, and one through an erase whose effect is read from the drive's
// state. /dev/sdc and /dev/sdd share the serial number KRV0S1DUP, which makes the ambiguous case;
// names without a single match end with 3, misused selectors with 2.
const json kDrives = json::parse(R"([
  {"path": "/dev/sda", "family": "SF2", "model": "KRV SSD Vireo II 240GB", "serial": "KRV2VR0002401",
   "firmware": "2.06", "capacity": "240GB", "sfConfigId": "2B0206KRV",
   "links": ["/dev/disk/by-id/ata-KRV_SSD_Vireo_II_240GB_KRV2VR0002401", "/dev/disk/by-path/pci-0000:00:17.0-ata-1"]},
  {"path": "/dev/sdb", "family": "Torrand1", "variant": 3, "model": "KRV SSD Ostrel S1 128GB",
   "serial": "KRV0S10001287", "firmware": "3.11", "capacity": "128GB", "torrandConfig": "E31A0",
   "links": ["/dev/disk/by-id/ata-KRV_SSD_Ostrel_S1_128GB_KRV0S10001287"]},
  {"path": "/dev/sdc", "family": "Torrand1", "variant": 3, "model": "KRV SSD Ostrel S1 128GB",
   "serial": "KRV0S1DUP", "firmware": "3.11", "capacity": "128GB", "torrandConfig": "E31A0"},
  {"path": "/dev/sdd", "family": "Torrand1", "variant": 3, "model": "KRV SSD Ostrel S1 128GB",
   "serial": "KRV0S1DUP", "firmware": "3.11", "capacity": "128GB", "torrandConfig": "E31A0"}
])");

class DriveSelect : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        writeFleet(kDrives);
        const json list = run({"list", "--json"}).json();
        for (const json& d : list["drives"]) wwn_[d["path"]] = d["wwn"];
        // Four different paths must have been listed. A failed assertion in SetUp keeps the test
        // body from running, so the tests do not use a missing entry.
        ASSERT_EQ(wwn_.size(), 4u);
    }
    // Device path to WWN, in the spelling that list prints.
    std::map<std::string, std::string> wwn_;
};

TEST_F(DriveSelect, EveryNameOfADriveSelectsIt) {
    std::string upper = wwn_["/dev/sdb"];
    // Digits stay as they are. The 0x is added later, so its x remains lower case while the
    // letters of the number are capitals.
    for (char& c : upper) c = static_cast<char>(toupper(c));
    // Selector arguments and the path expected for them. A value may follow its option as a
    // separate word or after "=", and a WWN may come in either case, with or without 0x.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"/dev/sda"}, "/dev/sda"},
        {{"/dev/disk/by-id/ata-KRV_SSD_Vireo_II_240GB_KRV2VR0002401"}, "/dev/sda"},
        {{"/dev/disk/by-path/pci-0000:00:17.0-ata-1"}, "/dev/sda"},
        {{"/dev/disk/by-id/ata-KRV_SSD_Ostrel_S1_128GB_KRV0S10001287"}, "/dev/sdb"},
        {{"--serial", "KRV0S10001287"}, "/dev/sdb"},
        {{"--serial=KRV2VR0002401"}, "/dev/sda"},
        {{"--wwn", wwn_["/dev/sdb"]}, "/dev/sdb"},
        {{"--wwn", "0x" + upper}, "/dev/sdb"},
    };
    for (const auto& [selector, path] : cases) {
        SCOPED_TRACE(testing::PrintToString(selector));
        std::vector<std::string> args = {"info", "--json"};
        args.insert(args.end(), selector.begin(), selector.end());
        const CliRun r = run(args);
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.json()["drive"]["path"], path);
    }
    // An operation on the link acts on the drive it names.
    ASSERT_EQ(run({"erase", "/dev/disk/by-id/ata-KRV_SSD_Ostrel_S1_128GB_KRV0S10001287", "--yes", "--destroy-data"}).exit, 0);
    // The state is looked up by device path although the erase was given a link; /dev/sda is
    // checked to show that no other linked drive was hit.
    EXPECT_EQ(driveState("/dev/sdb")["erased"], true);
    EXPECT_EQ(driveState("/dev/sda").value("erased", false), false);
    EXPECT_EQ(run({"health", "--serial", "KRV0S10001287", "--json"}).json()["device"], "/dev/sdb");
}

TEST_F(DriveSelect, UnknownAndAmbiguousNamesListTheCandidates) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
        std::vector<std::string> candidates;
    };
    // A name that fits nothing offers all four drives, an ambiguous one only those that match,
    // here two.
    const Case cases[] = {
        {{"info", "/dev/disk/by-id/nothing"}, "/dev/disk/by-id/nothing: no such drive",
         {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"}},
        {{"info", "--serial", "NOPE"}, "serial number NOPE: no such drive", {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"}},
        {{"info", "--serial", "KRV0S1DUP"}, "serial number KRV0S1DUP: more than one drive matches", {"/dev/sdc", "/dev/sdd"}},
        {{"info", "--wwn", "0123456789abcdef"}, "WWN 0123456789abcdef: no such drive",
         {"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        CliRun r = run(c.args);
        EXPECT_EQ(r.exit, 3);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The line break and the blanks on both sides tie the match to a candidate's own row, so a
        // path quoted in the error message does not count.
        for (const std::string& p : c.candidates) EXPECT_NE(r.err.find("\n  " + p + "  "), std::string::npos) << r.err;
        std::vector<std::string> withJson = c.args;
        withJson.push_back("--json");
        r = run(withJson);
        EXPECT_EQ(r.exit, 3);
        std::vector<std::string> got;
        // Held in a variable because the loop refers into it; a temporary document would be gone
        // before the first step.
        const json doc = r.json();
        for (const json& j : doc["candidates"]) got.push_back(j["path"]);
        // Compares order and number too, which catches a surplus candidate that the search in
        // stderr would miss.
        EXPECT_EQ(got, c.candidates);
    }
}

TEST_F(DriveSelect, BadSelectorsAreUsageErrors) {
    // These fail before any drive is looked up: "12345" is too short and ends with 2, while the
    // well-formed but unknown WWN in the test above ends with 3. The last row shows that --serial,
    // known to info, is refused by list.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"info", "/dev/sda", "--serial", "KRV0S10001287"}, "DEVICE together with --serial or --wwn"},
        {{"info", "--serial", "A", "--wwn", wwn_["/dev/sda"]}, "--serial and --wwn together"},
        {{"info", "--wwn", "12345"}, "not a WWN of 16 hexadecimal digits"},
        {{"info", "--serial"}, "option '--serial' needs a value"},
        {{"list", "--serial", "A"}, "unknown option '--serial' for list"},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const CliRun r = run(args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
}

}  // namespace
