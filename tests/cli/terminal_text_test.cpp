// A drive whose serial number and model hold bytes that steer a terminal (ESC
// sequences, CR, BEL, bytes that are not UTF-8) is listed and shown with those bytes
// escaped: the text output holds no control byte but newline and tab, a plain accented
// name stays as it is, and the JSON document still carries the exact bytes.
#include <fstream>

#include "cli/terminal_text.h"
#include "cli_fixture.h"
#include "common/json_bytes.h"
#include "common/utf8.h"

using nlohmann::json;

namespace {

// The first control byte of s other than newline and tab, or -1.
int firstControl(const std::string& s) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return c;
    return -1;
}

struct HostileCase {
    const char* what;
    std::string serial, model;
    std::string serialShown, modelShown;  // as the text output must have them
};

class TerminalText : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        writeFleet(json::parse(R"([{"path": "/dev/sdc", "family": "Torrand1", "variant": 3,
            "model": "KRV SSD Ostrel S1 256GB", "serial": "KRV0S10002567", "firmware": "3.11",
            "capacity": "256GB", "torrandConfig": "E31A0"}])"));
    }
    // The drive's identity as its state file keeps it: any bytes.
    void identity(const std::string& serial, const std::string& model) {
        const json state = {{"version", 1},
                            {"drives", {{"/dev/sdc", {{"serial", "?"}, {"serialHex", kutf8::hex(serial)},
                                                      {"model", "?"}, {"modelHex", kutf8::hex(model)}}}}}};
        std::ofstream(fleet_ + ".state.json") << state.dump();
    }
};

TEST_F(TerminalText, HostileDriveStringsAreEscapedInTextAndExactInJson) {
    const HostileCase cases[] = {
        {"clear screen", "KRV\x1b[2J" "0001", "KRV SSD \x1b]0;owned\x07 256GB", "KRV\\x1b[2J0001",
         "KRV SSD \\x1b]0;owned\\x07 256GB"},
        {"CR overwrite", "KRV0002\rOK", "KRV SSD\b\b\bXXX 256GB", "KRV0002\\x0dOK", "KRV SSD\\x08\\x08\\x08XXX 256GB"},
        {"BEL and DEL", "KRV\a\x7f" "0003", "KRV SSD \x9b" "31m 256GB", "KRV\\x07\\x7f0003", "KRV SSD \\x9b31m 256GB"},
        {"not UTF-8", "KRV\xff\xfe" "0004", "KRV SSD \xc2\x9b" "2J \xe9 256GB", "KRV\\xff\\xfe0004",
         "KRV SSD \\u009b2J \\xe9 256GB"},
        {"accented", "KRV\xc3\x89" "0005", "KRV SSD Sarv\xc3\xa9nal \xe2\x82\xac 256GB", "KRV\xc3\x89" "0005",
         "KRV SSD Sarv\xc3\xa9nal \xe2\x82\xac 256GB"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        identity(c.serial, c.model);
        for (const auto& args : {std::vector<std::string>{"list"}, {"info", "/dev/sdc"}, {"health", "/dev/sdc"}}) {
            SCOPED_TRACE(args[0]);
            const CliRun r = run(args);
            EXPECT_EQ(r.exit, 0) << r.err;
            EXPECT_EQ(firstControl(r.out), -1) << r.out;
            EXPECT_EQ(firstControl(r.err), -1) << r.err;
            EXPECT_NE(r.out.find(c.serialShown), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(c.modelShown), std::string::npos) << r.out;
        }
        // The step lines of update --all and of the boot medium's updater name the drive
        // too (the server is a closed port, the package missing: both end before a command).
        for (const auto& [args, name] :
             {std::pair<std::vector<std::string>, std::string>{{"update", "--all", "--dry-run", "--server", "127.0.0.1:9"},
                                                               KESTRUM_CLI},
              {{"-fwupd", "-pkg", dir_ + "/missing.pkg", "-serial", c.serial}, "flarn"}}) {
            SCOPED_TRACE(name);
            const CliRun r = run(args, name);
            EXPECT_NE(r.exit, 0);
            EXPECT_EQ(firstControl(r.out), -1) << r.out;
            EXPECT_EQ(firstControl(r.err), -1) << r.err;
            EXPECT_NE(r.out.find(c.modelShown), std::string::npos) << r.out;
        }
        // The data-loss question names the drive; without a terminal and without
        // --destroy-data it is refused, its text still escaped.
        const CliRun erase = run({"erase", "/dev/sdc", "--yes"});
        EXPECT_NE(erase.exit, 0);
        EXPECT_EQ(firstControl(erase.out), -1) << erase.out;
        EXPECT_EQ(firstControl(erase.err), -1) << erase.err;
        EXPECT_NE(erase.err.find(c.modelShown), std::string::npos) << erase.err;
        // A message that quotes the bytes (here the serial asked for) is escaped too.
        const CliRun missing = run({"info", "--serial", c.serial + "X"});
        EXPECT_NE(missing.exit, 0);
        EXPECT_EQ(firstControl(missing.out), -1) << missing.out;
        EXPECT_EQ(firstControl(missing.err), -1) << missing.err;
        EXPECT_NE(missing.err.find(c.serialShown), std::string::npos) << missing.err;

        const CliRun j = run({"info", "/dev/sdc", "--json"});
        ASSERT_EQ(j.exit, 0) << j.err;
        const json doc = j.json();
        std::string serial, model;
        ASSERT_TRUE(kjson::getBytes(doc["drive"], "serial", &serial));
        ASSERT_TRUE(kjson::getBytes(doc["drive"], "model", &model));
        EXPECT_EQ(kutf8::hex(serial), kutf8::hex(c.serial));
        EXPECT_EQ(kutf8::hex(model), kutf8::hex(c.model));
    }
}

TEST(Shown, EdgesOfTheEscape) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain text\twith tab\n", "plain text\twith tab\n"},
        {std::string("nul\0here", 8), "nul\\x00here"},
        {"emoji \xf0\x9f\x92\xbe ok", "emoji \xf0\x9f\x92\xbe ok"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},                       // a sequence cut by the end
        {"over\xc0\xaf" "long", "over\\xc0\\xaflong"},            // an overlong '/'
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
        {"rtl \xe2\x80\xae" "gpj.exe", "rtl \\u202egpj.exe"},     // the right-to-left override
        {"csi \xc2\x9b" "2J", "csi \\u009b2J"},
        {"no-break\xc2\xa0space", "no-break\xc2\xa0space"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(kcli::shown(in), out) << kutf8::hex(in);
}

}  // namespace
