// The update flow's decisions: version texts, minimum tool version, the version
// question, the primary-drive rule, the target, the proxy record and result texts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "ops/update_flow.h"
#include "ops_fixture.h"

namespace {

using opstest::ScriptedUser;

TEST(CompareVersions, TrimsSplitsAtDotsAndComparesNumbers) {
    struct Case {
        const char* current;
        const char* other;
        int result;
    };
    for (const Case& c : {Case{"1.5", "1.10", 1},     // numbers, not text
                          Case{"1.10", "1.5", 2},
                          Case{"2.0", "2.0.1", 3},    // different numbers of parts
                          Case{" 1.2", "1.2 ", 0},    // white space trimmed
                          Case{"", "", 0},
                          Case{"1..2", "1.0.2", 0},   // an empty part counts as 0
                          Case{"1.05", "1.5", 0},     // numbers by value
                          Case{"+7.-1", "7.0", 1},
                          Case{"99999999999999999999", "1", 2},  // past 64 bits still a number
                          Case{"2.06", "2.07", 1},
                          // Parts that are not numbers, in natural order.
                          Case{"3R12", "3R13", 1},
                          Case{"3R13", "3r12", 2},    // letters without regard to case
                          Case{"3R12", "3r12", 0},
                          Case{"E00001F3", "E00001F4", 1},
                          Case{"E00001F9", "E00001FA", 1},
                          Case{"SAFM01", "SAFM02", 1},
                          Case{"SAFM02", "SAFM010", 1},  // digit runs as numbers
                          Case{"1.2b", "1.3", 1},
                          Case{"1.2", "1.2b", 1},     // a part that ends first sorts first
                          Case{"1.x", "1.0", 2},      // digits before text
                          Case{"1.2a", "1.10", 1}}) {
        SCOPED_TRACE(std::string(c.current) + " / " + c.other);
        EXPECT_EQ(kops::compareVersions(c.current, c.other), c.result);
    }
}

// The function returns 1 to go on and 2 to stop. A newer version goes on without a question; the
// other three outcomes of compareVersions each have their own box, and the user's answer decides.
TEST(ConfirmVersionChange, AsksTheBoxOfTheOutcomeWithTrimmedVersions) {
    struct Case {
        const char* current;
        const char* other;
        const char* title;  // null: no box
        const char* text;
        const char* informative;
    };
    // The rows give the compareVersions results 1, 0, 2 and 3 in that order. The stray spaces in "
    // 1.2" and "2.1 " must be gone from the comparison and from the box text.
    for (const Case& c : {
             Case{"1.5", "1.10", nullptr, "", ""},
             Case{" 1.2", "1.2 ", "Update Not Needed", "Your drive appears to have the latest version.",
                  "Do you still want to update?"},
             Case{"2.1 ", " 2.0", "Downgrade firmware", "The firmware will be downgraded from current version 2.1 to version 2.0",
                  "Do you still want to update?"},
             Case{"2.0", "2.0.1", "Change firmware", "The firmware will be changed from current version 2.0 to version 2.0.1",
                  "Do you still want to change?"},
         }) {
        SCOPED_TRACE(c.current);
        for (bool yes : {true, false}) {
            ScriptedUser u;
            u.answers = {yes};
            const int r = kops::confirmVersionChange(c.current, c.other, u);
            // A row without a title has to leave here, since the checks below compare box texts
            // with c.title and a null pointer cannot be compared as a string. The result is 1 even
            // when the scripted answer is no, which shows that nobody was asked.
            if (!c.title) {
                EXPECT_TRUE(u.boxes.empty());
                EXPECT_EQ(r, 1);
                continue;
            }
            ASSERT_EQ(u.boxes.size(), 1u);
            EXPECT_EQ(u.boxes[0].kind, "ask");
            EXPECT_EQ(u.boxes[0].title, c.title);
            EXPECT_EQ(u.boxes[0].text, c.text);
            EXPECT_EQ(u.boxes[0].informative, c.informative);
            EXPECT_EQ(r, yes ? 1 : 2);
        }
    }
}

TEST(CheckPrimaryDrive, FollowsTheSystemDriveStateAndTheFamily) {
    struct Case {
        int kind;
        int family;
        int systemDrive;
        bool answer;
        bool goOn;
        const char* box;  // "" none, "ask" the warning, "boot" the boot media options
    };
    for (const Case& c : {Case{kops::KIND_FIRMWARE, 4, 1, false, true, ""},   // Torrand 2 and QX3 pass at once
                          Case{kops::KIND_FIRMWARE, 6, -1, false, true, ""},
                          Case{kops::KIND_BIOS_REQUESTED, 6, -1, false, false, "ask"},  // not for BIOS updates
                          Case{kops::KIND_FIRMWARE, 1, 0, false, true, ""},
                          Case{kops::KIND_FIRMWARE, 1, -1, true, true, "ask"},
                          Case{kops::KIND_FIRMWARE, 1, -1, false, false, "ask"},
                          Case{kops::KIND_FIRMWARE, 2, 1, true, true, "boot"},
                          Case{kops::KIND_FIRMWARE, 2, 1, false, false, "boot"}}) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.family << " " << c.systemDrive << " " << c.answer);
        kops::UpdateState s;
        s.updateKind = c.kind;
        kops::DriveRecord d;
        d.controllerFamily = c.family;
        d.systemDrive = c.systemDrive;
        ScriptedUser u;
        u.answers = {c.answer};
        u.bootAccepted = c.answer;
        EXPECT_EQ(kops::checkPrimaryDrive(s, d, u), c.goOn);
        ASSERT_EQ(u.boxes.size(), std::string(c.box).empty() ? 0u : 1u);
        if (!u.boxes.empty()) {
            EXPECT_EQ(u.boxes[0].kind, c.box);
            if (u.boxes[0].kind == "ask") {
                EXPECT_EQ(u.boxes[0].title, "Update Firmware");
                EXPECT_EQ(u.boxes[0].text, "WARNING: Please make sure this is not your primary drive before continuing.");
                EXPECT_EQ(u.boxes[0].informative, "Are you sure this is NOT your primary drive?");
            }
        }
        // Accepted boot media options are recorded as the request.
        EXPECT_EQ(s.target.bootMediaRequested, std::string(c.box) == "boot" && c.answer ? 1 : 0);
        if (s.target.bootMediaRequested) {
            EXPECT_EQ(s.bootMedia.target, "/tmp/boot.iso");
        }
    }
}

// An ISO path that names no regular file is refused when it is chosen, before the
// update's files are downloaded, and no boot media request is recorded.
TEST(CheckPrimaryDrive, IsoTargetThatIsNoRegularFileIsRefusedWhenChosen) {
    const std::string folder = ::testing::TempDir() + "kestrum-iso-target";
    ::mkdir(folder.c_str(), 0700);
    const std::string fifo = folder + "/fifo";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& target : {folder, fifo, std::string("/dev/null"), folder + "/missing/boot.iso"}) {
        SCOPED_TRACE(target);
        kops::UpdateState s;
        s.updateKind = kops::KIND_FIRMWARE;
        kops::DriveRecord d;
        d.controllerFamily = 2;
        d.systemDrive = 1;
        ScriptedUser u;
        u.bootTarget = target;
        EXPECT_FALSE(kops::checkPrimaryDrive(s, d, u));
        EXPECT_EQ(s.report.reason, kops::UpdateReason::BootMediaFailed);
        EXPECT_NE(s.report.text.find(target.substr(0, folder.size())), std::string::npos) << s.report.text;
        EXPECT_EQ(s.target.bootMediaRequested, 0);
    }
    ::unlink(fifo.c_str());
    ::rmdir(folder.c_str());
}

TEST(SelectUpdateTarget, FirmwareTakesTheConfigurationIdentifierAndEightCharactersOfTheRevision) {
    kops::UpdateState s;
    s.updateKind = kops::KIND_FIRMWARE;
    kops::DriveRecord d;
    d.configId = "2B0206KRV";
    d.firmwareRevision = "123456789A";
    ASSERT_TRUE(kops::selectUpdateTarget(s, d));
    EXPECT_STREQ(s.target.name, "2B0206KRV");
    EXPECT_STREQ(s.target.currentVersion, "12345678");
    EXPECT_EQ(s.vendorItem, COMPONENT_NAND_CONTROLLER);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&s.target)[514], 0);  // the boot-media flag's place
    s.target.bootMediaRequested = 1;
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&s.target)[514], 1);
}

TEST(ProxyFromEnvironment, NeedsUseProxyTrueAndAllThreeValues) {
    struct Case {
        const char* use;
        const char* type;
        const char* addr;
        const char* port;
        const char* proxy;
    };
    for (const Case& c : {Case{"TRUE", "http", "10.0.0.1", "3128", "http://10.0.0.1:3128"},
                          Case{"true", "http", "10.0.0.1", "3128", ""},  // exactly "TRUE"
                          Case{"TRUE", "", "10.0.0.1", "3128", ""},
                          Case{"TRUE", "socks5", "", "1080", ""},
                          Case{"TRUE", "socks5", "p", "", ""},
                          Case{nullptr, "http", "10.0.0.1", "3128", ""}}) {
        SCOPED_TRACE(c.proxy);
        // The environment outlives a row, so each row sets or removes all four variables. A null
        // value removes the variable, while "" leaves it present but empty; both must lead to no
        // proxy.
        for (auto [name, value] : {std::pair{"UseProxy", c.use}, std::pair{"ProxyType", c.type},
                                   std::pair{"ProxyAddr", c.addr}, std::pair{"ProxyPort", c.port}}) {
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        }
        const LibNetProxy p = kops::proxyFromEnvironment();
        EXPECT_STREQ(p.proxy, c.proxy);
        EXPECT_EQ(p.tunnel, 0);
    }
    // Later tests in the same process would otherwise inherit the last row's values. The loop
    // above uses only non-fatal checks, so a failed row still reaches this line.
    for (const char* name : {"UseProxy", "ProxyType", "ProxyAddr", "ProxyPort"}) unsetenv(name);
}

// The same status reads differently by mode: 78 means no further updates in test mode, but a file
// error in raw mode. Package mode has a text of its own for 3, and 9 falls back to "Undefined
// Error".
TEST(ResultText, ByToolsMode) {
    struct Case {
        int mode;
        int status;
        const char* text;
    };
    for (const Case& c : {Case{kops::TOOLS_NORMAL, 0, "Success"}, Case{kops::TOOLS_TEST, 78, "No additional updates available"},
                          Case{kops::TOOLS_NORMAL, 28, "Connection timed out"},
                          Case{kops::TOOLS_NORMAL, kops::kDownloadNoNetwork, "Undefined Error"},
                          Case{kops::TOOLS_PACKAGE, 3, "Firmware/BIOS update not found in package"},
                          Case{kops::TOOLS_PACKAGE, 9, "Undefined Error"}, Case{kops::TOOLS_PACKAGE, 0, "Success"},
                          Case{kops::TOOLS_RAW, -1, "File I/O Error"}, Case{kops::TOOLS_RAW, 78, "File I/O Error"},
                          Case{kops::TOOLS_RAW, 0, "Success"}}) {
        SCOPED_TRACE(testing::Message() << c.mode << "/" << c.status);
        EXPECT_EQ(kops::resultText(c.mode, c.status), c.text);
    }
}

using ToolVersion = opstest::FlowTest;

TEST_F(ToolVersion, TheServersMinimumIsComparedAsNumbersAndOneThatIsNoneRefuses) {
    struct Case {
        const char* minver;  // null: the tools document is missing
        bool passes;
    };
    for (const Case& c : {Case{"4.7.1", true}, Case{"4.6.9", true}, Case{"4.7.2", false}, Case{"5", false},
                          Case{"4.10.0", false},  // text order would put it before 4.7.1
                          Case{"4.7", true}, Case{" 4.7.1 ", true}, Case{nullptr, true},
                          // A minimum that is no version cannot be shown to let us through.
                          Case{"v5", false}, Case{"4.7.x", false}, Case{"4..1", false}}) {
        SCOPED_TRACE(c.minver ? c.minver : "(no document)");
        if (c.minver)
            write("firmware/tools.xml", std::string("<tools><pirok><minver>") + c.minver + "</minver></pirok></tools>");
        else
            std::remove(localPath("firmware/tools.xml").c_str());
        opstest::log::clear();
        std::string minimum = "unchanged";
        EXPECT_EQ(kops::checkToolVersion(nullptr, opstest::log::capture, &minimum), c.passes);
        EXPECT_EQ(minimum, c.minver ? c.minver : "");
        const std::string line = std::string("Tool ver:4.7.1, min ver: ") + (c.minver ? c.minver : "") + "\n";
        EXPECT_EQ(opstest::log::has(3, line), c.passes);
    }
}

}  // namespace
