// The drive commands of kestrum-cli run as a child process on a small simulated fleet:
// what they print is checked against the fleet, what they do against the simulated
// drives' persisted state.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "cli_fixture.h"

using nlohmann::json;

namespace {

// Runs kestrum-cli on six simulated drives and compares its exit code, text and JSON with this
// table. The fixture writes the table to the fleet file before each test, run() gives back the
// child's streams and exit code, and driveState() reads what a simulated drive kept, so a message
// and its effect are checked separately. Tests that need other rights or another fleet replace the
// file before their first run. Array order matters: tests use positions 0 and 4, and /dev/sdf
// stands before /dev/sdd, so sorted output would fail the order check.
const json kDrives = json::parse(R"([
  {"path": "/dev/sda", "family": "SF2", "model": "KRV SSD Vireo II 240GB", "serial": "KRV2VR0002401",
   "firmware": "2.06", "capacity": "240GB", "sfConfigId": "2B0206KRV", "system": true,
   "smart": {"attributes": [{"id": 9, "flags": 50, "current": 98, "worst": 97, "threshold": 0, "raw": 1234},
                            {"id": 5, "flags": 51, "current": 100, "worst": 100, "threshold": 3, "raw": 7}]},
   "volumes": [{"path": "/dev/sda1", "fs": "ext4", "size": "200GB", "free": "100GB", "mount": "/"}]},
  {"path": "/dev/sdb", "family": "Torrand1", "variant": 3, "model": "KRV SSD Ostrel S1 128GB",
   "serial": "KRV0S10001287", "firmware": "3.11", "capacity": "128GB", "torrandConfig": "E31A0",
   "volumes": [{"path": "/dev/sdb1", "fs": "ext4", "size": "100GB", "free": "60GB", "mount": "/srv/ostrel"}]},
  {"path": "/dev/sdc", "family": "Torrand2", "variant": 862079, "model": "KRV SSD Sarvenal E3 800GB",
   "serial": "KRV3SV0008009", "firmware": "3R12", "capacity": "800GB", "torrandConfig": "C3R10",
   "supercap": {"result": 2}},
  {"path": "/dev/sdf", "family": "QX2", "model": "KRV SSD Quill 256GB", "serial": "KRVQ20002568",
   "firmware": "Q2.10", "capacity": "256GB", "vendorString": "B2A10C05",
   "faults": [{"match": {"command": "0xF4"}, "times": "always", "ataError": {"status": "0x51", "error": "0x04"}}]},
  {"path": "/dev/sdd", "family": "other", "model": "Othermaker SSD 500GB", "serial": "OM5000A771",
   "firmware": "EXT0AB6Q", "capacity": "500GB"},
  {"path": "/dev/sde", "family": "SF1", "model": "KRV SSD Vireo 120GB", "serial": "KRV1VR0001207",
   "firmware": "1.3.2", "capacity": "120GB", "sfConfigId": "1A0103KRV", "discard": false,
   "security": {"supported": false},
   "volumes": [{"path": "/dev/sde1", "fs": "ext4", "size": "110GB", "free": "70GB", "mount": "/mnt/vireo"}]}
])");

// GoogleTest builds a new fixture for each test, so each starts from the full fleet with
// administrator rights not switched off; a later writeFleet call in a test replaces what SetUp
// wrote.
class DriveCommands : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        writeFleet(kDrives);
    }
};

TEST_F(DriveCommands, ListJsonDescribesEveryMakerDriveOfTheFleet) {
    const CliRun r = run({"list", "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    const json doc = r.json();
    EXPECT_EQ(doc["command"], "list");
    EXPECT_EQ(doc["status"], 0);
    std::vector<json> expected;
    // Five of the six drives remain; only /dev/sdd has family "other". The fleet order is kept, so
    // position i means the same drive in both lists.
    for (const json& d : kDrives)
        if (d["family"] != "other") expected.push_back(d);
    // Stops the test on a wrong count, which keeps the indexing below inside the array.
    ASSERT_EQ(doc["drives"].size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const json& got = doc["drives"][i];
        const json& want = expected[i];
        SCOPED_TRACE(want["path"].get<std::string>());
        EXPECT_EQ(got["path"], want["path"]);
        EXPECT_EQ(got["model"], want["model"]);
        EXPECT_EQ(got["serial"], want["serial"]);
        EXPECT_EQ(got["firmware"], want["firmware"]);
        EXPECT_EQ(got["family"], want["family"]);
        // Only /dev/sda carries "system" in the table; for the others the default false is the
        // expected value.
        EXPECT_EQ(got["systemDrive"], want.value("system", false));
        EXPECT_EQ(got["maker"], true);
        EXPECT_EQ(got["supported"], true);
    }
    EXPECT_EQ(doc["drives"][0]["configId"], "2B0206KRV");
    // The table's text "240GB" comes out as the number 240.
    EXPECT_EQ(doc["drives"][0]["capacityGB"], 240);

    // --all adds the other maker's drive, marked as such; every drive in the platform's order.
    const json all = run({"list", "--all", "--json"}).json();
    ASSERT_EQ(all["drives"].size(), kDrives.size());
    for (size_t i = 0; i < kDrives.size(); ++i) EXPECT_EQ(all["drives"][i]["path"], kDrives[i]["path"]);
    // Position 4 is /dev/sdd, the drive left out of the plain list.
    const json& other = all["drives"][4];
    EXPECT_EQ(other["maker"], false);
    EXPECT_EQ(other["model"], "Othermaker SSD 500GB");

    // The table shows the same drives, one line each after the header.
    const CliRun table = run({"list"});
    EXPECT_NE(table.out.find("KRV0S10001287"), std::string::npos);
    EXPECT_EQ(table.out.find("OM5000A771"), std::string::npos);
}

TEST_F(DriveCommands, IdentifyAndInfoShowTheDrive) {
    const CliRun id = run({"identify", "/dev/sdb", "--json"});
    ASSERT_EQ(id.exit, 0) << id.err;
    const json doc = id.json();
    std::string report;
    // Every line gets a newline, the last included, so report can be compared whole with the human
    // output below.
    for (const json& l : doc["lines"]) report += l.get<std::string>() + "\n";
    EXPECT_NE(report.find("KRV SSD Ostrel S1 128GB"), std::string::npos);
    EXPECT_NE(report.find("KRV0S10001287"), std::string::npos);
    // ATA identify data is 512 bytes, and two hexadecimal digits for each make 1024.
    EXPECT_EQ(doc["identify"].get<std::string>().size(), 1024u);
    // The human form is the same report.
    EXPECT_EQ(run({"identify", "/dev/sdb"}).out, report);

    const json sarvenal = run({"info", "/dev/sdc", "--json"}).json();
    EXPECT_EQ(sarvenal["drive"]["supercap"], true);
    // The table gives C3R10 alone; the reported id puts 3IT in front of it.
    EXPECT_EQ(sarvenal["drive"]["configId"], "3ITC3R10");
    EXPECT_EQ(run({"info", "/dev/sdb", "--json"}).json()["drive"]["supercap"], false);
}

TEST_F(DriveCommands, SmartReadsTheDrivesAttributes) {
    const CliRun r = run({"smart", "/dev/sda", "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    const json doc = r.json();
    // A default json is null, so an attribute the loop does not meet is still null at the
    // assertions below.
    json hours, retired;
    for (const json& a : doc["attributes"]) {
        if (a["id"] == 9) hours = a;
        if (a["id"] == 5) retired = a;
    }
    ASSERT_FALSE(hours.is_null()) << doc.dump();
    EXPECT_EQ(hours["value"], 98);
    EXPECT_EQ(hours["worst"], 97);
    EXPECT_EQ(hours["flags"], 50);
    // rfind with position 0 is a starts-with test: the text must open with 1234h, and whatever
    // follows the hours is left open.
    EXPECT_EQ(hours["raw"].get<std::string>().rfind("1234h", 0), 0u) << hours["raw"];
    EXPECT_EQ(hours["rawValue"], 1234);  // the hours formatter's text, the number under it
    ASSERT_FALSE(retired.is_null());
    // raw is text even where it is a plain number; rawValue carries the same 7 as a JSON number.
    EXPECT_EQ(retired["raw"], "7");
    EXPECT_EQ(retired["rawValue"], 7);
    EXPECT_EQ(retired["threshold"], 3);  // SandForce: thresholds are read
    EXPECT_NE(run({"smart", "/dev/sda"}).out.find("THRESHOLD"), std::string::npos);
}

TEST_F(DriveCommands, EraseRefusesTheSystemDriveAndAsksForOthers) {
    // Both confirmations are given, so the refusal comes from the drive's "system" mark and not
    // from a missing option.
    CliRun r = run({"erase", "/dev/sda", "--yes", "--destroy-data", "--json"});
    EXPECT_EQ(r.exit, 4);
    EXPECT_NE(r.json()["message"].get<std::string>().find("Cannot perform this operation on primary drive"),
              std::string::npos);
    // A state without the key counts as not erased, hence the default.
    EXPECT_EQ(driveState("/dev/sda").value("erased", false), false);

    // Not on a terminal and no --yes: nothing is erased.
    r = run({"erase", "/dev/sdb"});
    EXPECT_EQ(r.exit, 7);
    EXPECT_NE(r.err.find("--yes"), std::string::npos) << r.err;
    EXPECT_EQ(driveState("/dev/sdb").value("erased", false), false);

    // The same drive as in the refused call above: only the confirmations and the output form
    // differ, and now the erase goes through.
    r = run({"erase", "/dev/sdb", "--yes", "--destroy-data", "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    const json doc = r.json();
    EXPECT_EQ(doc["status"], 0);
    EXPECT_EQ(doc["statusText"], "Success");
    EXPECT_EQ(doc["powerCycle"], true);  // first-generation Torrand
    EXPECT_EQ(doc["message"],
              "Secure Erase Completed Successfully.\nPlease power-cycle your drive to complete Secure Erase.");
    EXPECT_EQ(driveState("/dev/sdb")["erased"], true);
}

TEST_F(DriveCommands, FailuresCarryTheDriveStatusAndThePanesText) {
    // exit is the process's exit code, status the finer code in the JSON document; the two are
    // numbered independently, as 4 with 34 and 5 with 37 show.
    struct EraseCase {
        const char* path;
        int exit;
        int status;
        const char* message;
    };
    // /dev/sde reports no security support and ends with 4. /dev/sdf gets as far as command 0xF4,
    // which its fault rule fails every time with the error bit set, and ends with 5.
    const EraseCase cases[] = {
        {"/dev/sde", 4, 34, "Error: Security is not supported on this device."},
        {"/dev/sdf", 5, 37, "Secure Erase Failed."},  // the drive aborts SECURITY ERASE UNIT
    };
    CliRun r;
    json doc;
    for (const EraseCase& c : cases) {
        SCOPED_TRACE(c.path);
        r = run({"erase", c.path, "--yes", "--destroy-data", "--json"});
        EXPECT_EQ(r.exit, c.exit);
        doc = r.json();
        EXPECT_EQ(doc["status"], c.status);
        EXPECT_EQ(doc["message"], c.message);
        EXPECT_EQ(doc["ok"], false);
        EXPECT_EQ(driveState(c.path).value("erased", false), false);
    }

    // The table gives this drive's capacitor test the result 2, which the tool reports as status
    // 39 and exit 5.
    r = run({"supercap", "/dev/sdc", "--json"});
    EXPECT_EQ(r.exit, 5);
    doc = r.json();
    EXPECT_EQ(doc["status"], 39);
    EXPECT_EQ(doc["message"], "Supercap test failed. Error 39");
    EXPECT_EQ(run({"supercap", "/dev/sdb"}).exit, 4);  // no supercapacitor: nothing sent
}

TEST_F(DriveCommands, TrimSendsDiscardsOnlyWhereTheSystemTakesThem) {
    CliRun r = run({"trim", "/dev/sdb"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "Success\n");
    // The state keeps what was discarded as a container, so non-empty means that at least one
    // discard arrived.
    EXPECT_FALSE(driveState("/dev/sdb")["trimmed"].empty());

    r = run({"trim", "/dev/sde", "--json"});
    EXPECT_EQ(r.exit, 4);
    // /dev/sde has "discard": false in the table. empty() is true for a json null too, so a drive
    // that recorded nothing passes as well as one with an empty list.
    EXPECT_TRUE(driveState("/dev/sde")["trimmed"].empty());
}

TEST_F(DriveCommands, AnEraseUnderWayIsNotStoppedByAnInterrupt) {
    // start() returns while the child still runs, which leaves room for signals; finish() then
    // collects its output and exit code.
    const pid_t pid = start({"erase", "/dev/sdb", "--yes", "--destroy-data"});
    // The erase waits 3 s before its commands; the interrupt comes during that wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // At 1.5 s the child is halfway through the 3 s wait, with equal margin for a slow start and
    // for a late signal. Both signals would by default end a process, so exit 0 and the erased
    // state show that the erase ran to its end.
    ASSERT_EQ(kill(pid, SIGINT), 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const CliRun r = finish(pid);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(driveState("/dev/sdb")["erased"], true);
}

TEST_F(DriveCommands, WithoutAdministratorRightsNothingIsAsked) {
    // Same drives, but the second argument switches administrator rights off, so the missing list
    // can only come from the rights.
    writeFleet(kDrives, {{"admin", false}});
    const CliRun r = run({"list", "--json"});
    EXPECT_EQ(r.exit, 4);
    EXPECT_EQ(r.json()["message"], "This program must be run as administrator.");
    EXPECT_FALSE(r.json().contains("drives"));
}

// message is a fragment searched for in stderr, so the text around it may change without breaking
// the test.
struct BadCall {
    std::vector<std::string> args;
    int exit;
    const char* message;
};

TEST_F(DriveCommands, BadCallsSayWhatIsWrongWithTheirExitCode) {
    // The exit codes separate a wrong command line (2), a name that fits no drive (3) and a drive
    // that exists but is refused (4). /dev/sdd is in the fleet, so identify finds it before
    // turning it down.
    const BadCall calls[] = {
        {{}, 2, "Usage: kestrum-cli"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"list", "--colour"}, 2, "unknown option '--colour'"},
        {{"info"}, 2, "missing DEVICE"},
        {{"info", "/dev/sda", "/dev/sdb"}, 2, "too many arguments"},
        {{"info", "/dev/sdz"}, 3, "/dev/sdz: no such drive"},
        {{"smart", "/dev/sdz"}, 2, "/dev/sdz: no such drive"},  // smart's exit status is the health mask
        {{"identify", "/dev/sdd"}, 4, "/dev/sdd: not a drive of KRV"},
    };
    for (const BadCall& c : calls) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const CliRun r = run(c.args);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Without --json an error leaves stdout empty, so a program reading a pipe takes no error
        // text for data.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // With --json the failure is a document too.
    const json doc = run({"info", "/dev/sdz", "--json"}).json();
    // Repeats the process's exit code inside the document, here 3 for the unknown drive.
    EXPECT_EQ(doc["exitCode"], 3);
    EXPECT_EQ(doc["ok"], false);
}

TEST_F(DriveCommands, VersionNeedsNoDriveAndNoRights) {
    // An empty fleet and no rights at once: without rights list ends with 4, so exit 0 shows that
    // the version is printed without that check.
    writeFleet(nlohmann::json::array(), {{"admin", false}});
    const CliRun r = run({"--version"});
    EXPECT_EQ(r.exit, 0);
    // Compared whole, so a change of any of the three version numbers has to be made here too.
    EXPECT_EQ(r.out, "kestrum-cli 4.7.1.358 (ssdcore 0.16.667, libnet 1.11.183)\n");
}

TEST_F(DriveCommands, ASettingsFileThatIsNotUsedIsSaid) {
    // A custom erase master password in a file others may write is not taken: the user
    // hears of it, on every command, instead of getting the built-in one unawares.
    const std::string settings = dir_ + "/settings.conf";
    std::ofstream(settings) << "erase.master.password = 41424344\n";
    // Set by chmod because the umask usually strips the write bits of a newly created file.
    ASSERT_EQ(chmod(settings.c_str(), 0666), 0);
    const char* old = std::getenv("KESTRUM_SETTINGS");
    // Copied before setenv, which may invalidate the pointer from getenv; afterwards old only
    // tells whether the variable was set.
    const std::string saved = old ? old : "";
    setenv("KESTRUM_SETTINGS", settings.c_str(), 1);
    const CliRun refused = run({"list", "--json"});
    // Content and path stay the same, so any difference between the two runs comes from the file's
    // mode alone.
    ASSERT_EQ(chmod(settings.c_str(), 0600), 0);
    const CliRun used = run({"list", "--json"});
    // Put back before the expectations, since the environment belongs to the whole test process
    // and later tests would inherit the change. An unset variable is removed again and not set to
    // empty text.
    if (old) setenv("KESTRUM_SETTINGS", saved.c_str(), 1);
    else unsetenv("KESTRUM_SETTINGS");

    // A settings file that is turned down is a notice and not a failure: the command still does
    // its work.
    EXPECT_EQ(refused.exit, 0);
    EXPECT_NE(refused.err.find("kestrum-cli: settings not used: " + settings +
                               ": writable by group or others; built-in values in use"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.json()["drives"].size(), used.json()["drives"].size());  // stdout stays the document
    EXPECT_EQ(used.err.find("settings"), std::string::npos) << used.err;
}

TEST_F(DriveCommands, AFleetThatDoesNotLoadIsAnError) {
    // Not "No KRV drives found." with exit 0: the reason, and the file's failure.
    struct Case {
        const char* what;
        // Puts the bad file at the given path. The "missing" case does nothing, and the path stays
        // absent after the unlink below.
        std::function<void(const std::string&)> make;
        const char* reason;
    };
    // The FIFO and /dev/zero rows would hang or never end if simply read: opening a FIFO blocks
    // until a writer comes, and /dev/zero has no end. The kind of file therefore has to be checked
    // before its content is read.
    const Case cases[] = {
        {"missing", [](const std::string&) {}, "No such file or directory"},
        {"not JSON", [](const std::string& p) { std::ofstream(p) << "{\"drives\": ["; }, "not valid JSON"},
        {"a path twice",
         [](const std::string& p) {
             std::ofstream(p) << R"({"drives": [{"path": "/dev/sda"}, {"path": "/dev/sda"}]})";
         },
         "used twice"},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"/dev/zero", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }, "not a regular file"},
        {"too large",
         [](const std::string& p) {
             std::ofstream f(p);
             // 14 bytes of JSON and 16777217 blanks make 16777231 bytes, over the limit of
             // 16777216. Blanks after a document are valid JSON, so size is the only thing wrong.
             f << "{\"drives\": []}" << std::string((16u << 20) + 1, ' ');
         },
         "larger than 16777216 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the fleet from SetUp or the previous case. mkfifo and symlink fail on an existing
        // path, and a stream opened on a leftover FIFO or link would act on that instead of making
        // a file. unlink removes the link itself, not its target.
        unlink(fleet_.c_str());
        c.make(fleet_);
        // Inside this loop json is the flag and hides the type alias of the same name.
        for (bool json : {false, true}) {
            const CliRun r = json ? run({"list", "--json"}) : run({"list"});
            EXPECT_EQ(r.exit, 6) << r.out << r.err;
            const std::string message = "KESTRUM_SIM_FLEET: " + fleet_;
            if (json) {
                const std::string m = r.json()["message"].get<std::string>();
                // The document's message starts with the variable and path; on stderr the
                // program's name comes before them.
                EXPECT_EQ(m.rfind(message, 0), 0u) << m;
                EXPECT_NE(m.find(c.reason), std::string::npos) << m;
            } else {
                EXPECT_NE(r.err.find("kestrum-cli: " + message), std::string::npos) << r.err;
                EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
                EXPECT_EQ(r.out.find("No KRV drives found."), std::string::npos);
            }
        }
    }
}

TEST_F(DriveCommands, EveryCommandHasItsHelp) {
    for (const char* cmd : {"list", "info", "identify", "smart", "health", "supercap", "trim", "erase", "update", "bridge-update", "boot-media"}) {
        SCOPED_TRACE(cmd);
        const CliRun r = run({cmd, "--help"});
        EXPECT_EQ(r.exit, 0);
        // No DEVICE is given, yet help wins over the "missing DEVICE" error that info alone would
        // end with.
        EXPECT_EQ(r.out.rfind(std::string("Usage: kestrum-cli ") + cmd, 0), 0u) << r.out;
        EXPECT_EQ(run({"help", cmd}).out, r.out);
    }
}

}  // namespace
