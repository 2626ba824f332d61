// The command line itself: the JSON envelope every command prints (format version, the
// program's version and arguments, statuses with their names), repeated and combined
// short options, --quiet, and options given to a command that does not take them.
#include <gtest/gtest.h>

#include "cli_fixture.h"

using nlohmann::json;

namespace {

const json kDrives = json::parse(R"([
  {"path": "/dev/sda", "family": "SF2", "model": "KRV SSD Vireo II 240GB", "serial": "KRV2VR0002401",
   "firmware": "2.06", "capacity": "240GB", "sfConfigId": "2B0206KRV", "system": true},
  {"path": "/dev/sde", "family": "SF1", "model": "KRV SSD Vireo 120GB", "serial": "KRV1VR0001207",
   "firmware": "1.3.2", "capacity": "120GB", "sfConfigId": "1A0103KRV", "security": {"supported": false}}
])");

class CommandLine : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        writeFleet(kDrives);
    }
};

TEST_F(CommandLine, EveryDocumentHasTheEnvelope) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        json status, statusName;
    };
    const Case cases[] = {
        {{"list", "--json"}, 0, 0, "success"},
        {{"info", "/dev/sde", "--json"}, 0, 0, "success"},
        {{"health", "--json", "/dev/sde"}, 0, 0, "success"},
        {{"erase", "/dev/sde", "--yes", "--json"}, 4, 34, "securityNotSupported"},
        {{"info", "/dev/sdz", "--json"}, 3, nullptr, nullptr},
        {{"--json"}, 2, nullptr, nullptr},  // no command: a usage error, as a document
        {{"--json", "frobnicate"}, 2, nullptr, nullptr},
        {{"list", "--colour", "--json"}, 2, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CliRun r = run(c.args);
        EXPECT_EQ(r.exit, c.exit);
        const json doc = r.json();
        EXPECT_EQ(doc["json_format_version"], json({1, 0}));
        EXPECT_EQ(doc["kestrum"]["version"], "4.7.1.358");
        EXPECT_EQ(doc["kestrum"]["arguments"], json(c.args));
        EXPECT_EQ(doc["exitCode"], c.exit);
        EXPECT_EQ(doc["status"], c.status);
        EXPECT_EQ(doc["statusName"], c.statusName);
    }
    // Capacity in bytes beside the label's gigabytes.
    const json list = run({"list", "--json"}).json();
    EXPECT_EQ(list["drives"][0]["capacityBytes"], 240000000000LL);
    EXPECT_EQ(list["drives"][0]["capacityGB"], 240);
}

TEST_F(CommandLine, ShortOptionsRepeatAndCombine) {
    const std::string table = run({"list"}).out;
    ASSERT_NE(table.find("KRV2VR0002401"), std::string::npos);
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string out, err;  // expected stdout; a piece of stderr
    };
    const Case cases[] = {
        {{"-vvvv", "list"}, 0, table, "Opening device /dev/sda"},  // the log at every level
        {{"-v", "-v", "list"}, 0, table, "Opening device /dev/sda"},
        {{"-q", "list"}, 0, "", ""},
        {{"list", "--quiet"}, 0, "", ""},
        {{"-yq", "info", "/dev/sda"}, 0, "", ""},
        {{"-qv", "list"}, 2, "", "--quiet and --verbose together"},
        {{"-yx", "list"}, 2, "", "unknown option '-x' in '-yx'"},
        {{"erase", "/dev/sde", "--all", "--yes"}, 2, "", "unknown option '--all' for erase"},
        {{"info", "--all", "/dev/sda"}, 2, "", "unknown option '--all' for info"},
        {{"-q", "info", "/dev/sdz"}, 3, "", "/dev/sdz: no such drive"},  // errors still said
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CliRun r = run(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_EQ(r.out, c.out);
        if (c.err.empty()) EXPECT_EQ(r.err, "");
        else EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // -y is --yes: the erase runs on this drive only when asked.
    EXPECT_EQ(run({"erase", "/dev/sde", "-qy"}).err.find("--yes"), std::string::npos);
}

}  // namespace
