// The command line itself: the JSON envelope every command prints (format version, the
// program's version and arguments, statuses with their names), repeated and combined
// short options, --quiet, options given to a command that does not take them, every
// option problem named with a pointer to help that works (the boot medium's updater's
// too), and a raw file too short to be an image.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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
        {{"erase", "/dev/sde", "--yes", "--destroy-data", "--json"}, 4, 34, "securityNotSupported"},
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
    EXPECT_EQ(run({"erase", "/dev/sde", "-qy", "--destroy-data"}).err.find("--yes"), std::string::npos);
}

// Each problem is named, exits with the usage status (the bit mask's 1 for health), and
// ends with a pointer to help; the pointer, run, prints that help.
TEST_F(CommandLine, EveryOptionProblemIsNamedWithAPointerToHelpThatWorks) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
        int exit = 2;
        std::string argv0 = KESTRUM_CLI;
    };
    const Case cases[] = {
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"list", "--colour"}, "unknown option '--colour' for list"},
        {{"update", "/dev/sde", "--raw"}, "option '--raw' needs a value"},
        {{"update", "/dev/sde", "--raw="}, "option '--raw' needs a value"},
        {{"info", "--serial="}, "option '--serial' needs a value"},
        {{"info", "--wwn", "xyz"}, "--wwn xyz: not a WWN of 16 hexadecimal digits"},
        {{"info", "/dev/sda", "/dev/sde"}, "too many arguments"},
        {{"update", "/dev/sde", "--server", "ftp://updates.example"}, "option '--server' takes a host"},
        {{"update", "/dev/sde", "--server=updates.example:0"}, "the port is not between 1 and 65535"},
        {{"--proxy"}, "option '--proxy' needs a value"},
        {{"list", "--proxy", "-v"}, "option '--proxy' needs a value"},
        {{"list", "--proxy", "ftp://proxy.example:21"}, "the scheme must be http, https, socks4, socks4a, socks5 or socks5h"},
        {{"--proxy=http://proxy.example:99999", "list"}, "the port is not between 1 and 65535"},
        {{"--proxy", "http://proxy.example:3128/path", "list"}, "a proxy URL has no path"},
        {{"--proxy", "http://kuser:s3cretpw@:3128", "list"}, "it names no host"},
        {{"--proxy", "http://proxy.example:3128", "--no-proxy", "list"}, "--proxy and --no-proxy together"},
        {{"health", "--bogus"}, "unknown option '--bogus' for health", 1},
        {{"-fwupd", "-pkg"}, "flarn: option '-pkg' needs a value", 2, "flarn"},
        {{"-fwupd", "-bogus"}, "flarn: unknown option '-bogus'", 2, "flarn"},
        {{"-pkg", "FW.pkg", "-serial", "S1"}, "flarn: missing -fwupd", 2, "flarn"},
        {{"-fwupd", "-serial", "S1"}, "flarn: missing -pkg FILE", 2},  // started as kestrum-cli -fwupd
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CliRun r = run(c.args, c.argv0);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("kestrum-cli: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("s3cretpw"), std::string::npos) << r.err;  // a proxy's password is not repeated
        // The last line: Try 'PROGRAM [ARGS] --help'.
        const std::size_t at = r.err.rfind("Try '");
        ASSERT_NE(at, std::string::npos) << r.err;
        const std::string pointer = r.err.substr(at + 5, r.err.find("'.", at) - at - 5);
        EXPECT_EQ(r.err.substr(r.err.find("'.", at)), "'.\n");
        std::istringstream words(pointer);
        std::string program, word;
        words >> program;
        std::vector<std::string> args;
        while (words >> word) args.push_back(word);
        ASSERT_TRUE(program == "kestrum-cli" || program == "flarn") << pointer;
        const CliRun help = run(args, program == "flarn" ? "flarn" : KESTRUM_CLI);
        EXPECT_EQ(help.exit, 0) << pointer << ": " << help.err;
        const std::string shown = pointer.substr(0, pointer.size() - std::string(" --help").size());
        EXPECT_EQ(help.out.rfind("Usage: " + shown, 0), 0u) << pointer << ":\n" << help.out;
    }
    // The updater's help is its own, not a command of kestrum-cli.
    const CliRun flarn = run({"--help"}, "flarn");
    EXPECT_EQ(flarn.exit, 0);
    EXPECT_EQ(flarn.out.rfind("Usage: flarn -fwupd -pkg FILE -serial SERIAL", 0), 0u) << flarn.out;
    EXPECT_EQ(flarn.out.find("kestrum-cli"), std::string::npos) << flarn.out;
}

// A raw file too short for the drive's loader is refused with a message that says so,
// before the update's warning (asked here, off a terminal, it would refuse for want of
// --yes), and the drive keeps its firmware.
TEST_F(CommandLine, ARawFileTooShortForTheDriveIsRefusedBeforeAnyQuestion) {
    for (const std::size_t size : {std::size_t{9}, std::size_t{99000}}) {
        SCOPED_TRACE(size);
        const std::string raw = dir_ + "/short.bin";
        std::ofstream(raw, std::ios::binary) << std::string(size, 'x');
        const CliRun r = run({"update", "/dev/sde", "--raw", raw});
        EXPECT_EQ(r.exit, 6);
        EXPECT_NE(r.err.find("kestrum-cli: The image has " + std::to_string(size) +
                             " bytes, fewer than the 100000 of the smallest firmware image for this drive: it is not a "
                             "firmware image.\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("--yes"), std::string::npos) << r.err;
        EXPECT_EQ(run({"info", "/dev/sde", "--json"}).json()["drive"]["firmware"], "1.3.2");
    }
}

}  // namespace
