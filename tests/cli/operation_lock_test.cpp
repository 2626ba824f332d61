// One operation per drive across programs, and work cut short: kestrum-cli processes on
// one simulated fleet, the first held inside a long drive command (its moment known from
// the state file, which the drive writes when it takes the command), the others started
// against it or the first killed there.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli_fixture.h"

using nlohmann::json;

namespace {

const std::string kCatalog = KESTRUM_BINARY_DIR "/server/kestrum-catalog";

// Two first-generation SandForce drives with nothing mounted; /dev/sdb erases for
// 100 units of 2 minutes (12 s at the fleet's time scale).
json drives(const json& faultsOfSdb = json::array()) {
    json d = json::parse(R"([
      {"path": "/dev/sdb", "family": "SF1", "model": "KRV SSD Vireo 120GB", "serial": "KRV1VR0001207",
       "firmware": "1.3.2", "capacity": "120GB", "sfConfigId": "1A0103KRV",
       "security": {"supported": true, "eraseTime": 100}},
      {"path": "/dev/sdc", "family": "SF1", "model": "KRV SSD Vireo 120GB", "serial": "KRV1VR0001208",
       "firmware": "1.3.2", "capacity": "120GB", "sfConfigId": "1A0103KRV"}])");
    d[0]["faults"] = faultsOfSdb;
    return d;
}

class OperationLock : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        if (access(kCatalog.c_str(), X_OK) != 0) GTEST_SKIP() << "kestrum-catalog is not built";
        writeFleet(drives());
        image_ = dir_ + "/sf1.bin";
        ASSERT_EQ(runTool({kCatalog, "image", "sf1", "1.3.5", "262144", image_}), 0);
    }

    // Waits (at most a minute) until the drive's saved state satisfies what.
    template <typename Pred>
    bool waitForState(const std::string& path, Pred what) const {
        for (int i = 0; i < 600; ++i) {
            if (what(driveState(path))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    std::string firmwareOf(const std::string& path) const {
        const CliRun r = run({"info", path, "--json"});
        EXPECT_EQ(r.exit, 0) << r.err;
        return r.exit == 0 ? r.json()["drive"].value("firmware", std::string()) : std::string();
    }

    std::string image_;
};

TEST_F(OperationLock, ASecondProgramOnABusyDriveIsRefusedAndTheFirstGoesOn) {
    const pid_t first = start({"erase", "/dev/sdb", "--yes", "--destroy-data"});
    ASSERT_TRUE(waitForState("/dev/sdb", [](const json& s) { return s.value("erased", false); }));
    // The first is inside SECURITY ERASE UNIT now, holding the drive.
    const std::string busy = "another operation is running on /dev/sdb (pid " + std::to_string(first) + ")";
    const std::vector<std::vector<std::string>> others = {
        {"erase", "/dev/sdb", "--yes", "--destroy-data"},
        {"update", "/dev/sdb", "--raw", image_, "--yes"},
        {"trim", "/dev/sdb"},
    };
    for (const auto& args : others) {
        SCOPED_TRACE(args[0]);
        const CliRun r = run(args);
        EXPECT_EQ(r.exit, 4);
        EXPECT_NE(r.err.find(busy), std::string::npos) << r.err;
    }
    // Reading does not wait, and another drive is free.
    EXPECT_EQ(firmwareOf("/dev/sdb"), "1.3.2");
    CliRun r = run({"update", "/dev/sdc", "--raw", image_, "--yes"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(firmwareOf("/dev/sdc"), "1.3.5");

    r = finish(first);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_NE(r.out.find("Secure Erase Completed Successfully."), std::string::npos) << r.out;
    // Both programs' drives are in the state file, and the drive is free again.
    EXPECT_EQ(driveState("/dev/sdb")["erased"], true);
    EXPECT_EQ(firmwareOf("/dev/sdc"), "1.3.5");
    r = run({"update", "/dev/sdb", "--raw", image_, "--yes"});
    EXPECT_EQ(r.exit, 0) << r.err;
}

TEST_F(OperationLock, ThreeProgramsUpdatingThreeDrivesAllKeepTheirResults) {
    json three = drives();
    three.push_back(three[1]);
    three[2]["path"] = "/dev/sdd";
    three[2]["serial"] = "KRV1VR0001209";
    // Each drive takes 2 s over its first segment, so all three programs have read the
    // state file before any of them writes its result.
    for (json& d : three) d["faults"] = json::parse(R"([{"match": {"command": "0x92"}, "delayMs": 2000}])");
    writeFleet(three, {{"timeScale", 1}});
    std::vector<pid_t> pids;
    for (const char* path : {"/dev/sdb", "/dev/sdc", "/dev/sdd"})
        pids.push_back(start({"update", path, "--raw", image_, "--yes"}));
    for (pid_t p : pids) {
        const CliRun r = finish(p);
        EXPECT_EQ(r.exit, 0) << r.err;
    }
    for (const char* path : {"/dev/sdb", "/dev/sdc", "/dev/sdd"}) EXPECT_EQ(firmwareOf(path), "1.3.5") << path;
}

TEST_F(OperationLock, AnEraseKilledInTheDrivesEraseLeavesTheDriveErasedAndFree) {
    const pid_t pid = start({"erase", "/dev/sdb", "--yes", "--destroy-data"});
    ASSERT_TRUE(waitForState("/dev/sdb", [](const json& s) { return s.value("erased", false); }));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    const CliRun killed = finish(pid);
    EXPECT_NE(killed.exit, 0);
    // The drive finished the erase it had taken: erased, security back to SEC1 with no
    // user password; the state file is whole and no temporary file is left.
    const json s = driveState("/dev/sdb");
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s["erased"], true);
    EXPECT_EQ(s["security"]["state"], 1);
    EXPECT_EQ(s["security"]["userSet"], false);
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("fleet.json.state.json.", 0) == 0) {
            EXPECT_EQ(name, "fleet.json.state.json.lock");
        }
    }
    // The kernel dropped the killed program's lock: the next operation runs.
    EXPECT_EQ(firmwareOf("/dev/sdb"), "1.3.2");
    const CliRun r = run({"update", "/dev/sdb", "--raw", image_, "--yes"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(firmwareOf("/dev/sdb"), "1.3.5");
}

TEST_F(OperationLock, AFlashKilledBetweenSegmentsLeavesTheOldFirmwareAndANewUpdateWorks) {
    // The second DOWNLOAD MICROCODE segment takes 20 s: the program is killed there.
    writeFleet(drives(json::parse(R"([{"match": {"command": "0x92"}, "skip": 1, "delayMs": 20000}])")),
               {{"timeScale", 1}});
    const pid_t pid = start({"update", "/dev/sdb", "--raw", image_, "--yes"});
    ASSERT_TRUE(waitForState("/dev/sdb", [](const json& s) {
        return s.contains("download") && s["download"].value("segments", 0) == 2;
    }));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    finish(pid);
    const json s = driveState("/dev/sdb");
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.value("firmware", std::string()), "1.3.2");
    EXPECT_EQ(s["download"]["segments"], 2);  // what the drive holds, not applied
    writeFleet(drives());                      // the next program's drive answers at once
    EXPECT_EQ(firmwareOf("/dev/sdb"), "1.3.2");
    const CliRun r = run({"update", "/dev/sdb", "--raw", image_, "--yes"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(firmwareOf("/dev/sdb"), "1.3.5");
    EXPECT_EQ(driveState("/dev/sdb")["download"]["segments"], 0);
}

// A bridge takes its new BIOS (PCIe) or firmware (SAS) in one command and programs its
// flash after it: a program killed there leaves the bridge with the new image, since a
// real bridge finishes programming whatever becomes of the host; the state file is
// whole, info says what the bridge has, and the next write works.
TEST_F(OperationLock, ABridgeWriteKilledWhileTheBridgeProgramsItsFlashLeavesTheNewImage) {
    const json pcie = json::parse(R"({"path": "/dev/sdb", "bus": "pcie-bridge", "family": "qx3",
        "model": "KRV PCIe Quessa 480GB", "serial": "KRVPX30004803", "firmware": "Q3.0.4",
        "vendorData": {"version": 4, "components": [{"type": 1, "family": 6, "data": [11]}, {"type": 3, "family": 1}]},
        "bridge": {"vendor": "KRV", "product": "PCIe Quessa", "biosVersion": "1.0.2", "biosIdentifier": "1a2b"}})");
    const json sas = json::parse(R"({"path": "/dev/sdb", "bus": "sas-bridge", "family": "torrand2", "variant": 862079,
        "model": "KRV VERIN SAS 800GB", "serial": "KRVVR00008002", "firmware": "3R12", "torrandConfig": "R3R10",
        "vendorData": "auto", "bridge": {"vendor": "KRV", "product": "VERIN SAS 800", "sasRevision": "103"}})");
    struct Case {
        const char* name;
        json drive;
        const char* kind;      // the content tool's image kind
        const char* stateKey;  // what the bridge keeps in the state file
        const char* killed;    // the revision being programmed when the program died
        const char* next;
        std::string shown[3];  // what info says before, after the kill, after the next write
    };
    for (const Case& c :
         {Case{"PCIe BIOS", pcie, "pcie-bios", "biosVersion", "1.0.3", "1.0.4", {"1.0.2", "1.0.3", "1.0.4"}},
          Case{"SAS bridge firmware", sas, "sas-bridge", "sasRevision", "104", "105", {"1.0.3", "1.0.4", "1.0.5"}}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(fleet_ + ".state.json");
        const auto image = [&](const std::string& revision) {
            const std::string out = dir_ + "/" + c.kind + "-" + revision + ".bin";
            std::vector<std::string> argv = {kCatalog, "image", c.kind, revision, "4096", out};
            if (std::string(c.kind) == "pcie-bios") argv.insert(argv.end(), {"--bios-id", "1a2b"});
            EXPECT_EQ(runTool(argv), 0);
            return out;
        };
        const auto bridgeOf = [&] {
            const CliRun r = run({"info", "/dev/sdb", "--json"});
            EXPECT_EQ(r.exit, 0) << r.err;
            return r.exit == 0 ? r.json()["drive"]["bridge"].value("firmware", std::string()) : std::string();
        };
        // The bridge's 1.5 s of programming lasts a minute here: the program is killed in it.
        writeFleet(json::array({c.drive}), {{"timeScale", 40}});
        ASSERT_EQ(bridgeOf(), c.shown[0]);
        const pid_t pid = start({"bridge-update", "/dev/sdb", "--raw", image(c.killed), "--yes"});
        ASSERT_TRUE(waitForState("/dev/sdb", [&](const json& s) { return s.value(c.stateKey, std::string()) == c.killed; }));
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        EXPECT_NE(finish(pid).exit, 0);
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            const std::string name = e.path().filename().string();
            if (name.rfind("fleet.json.state.json.", 0) == 0) {
                EXPECT_EQ(name, "fleet.json.state.json.lock");
            }
        }
        EXPECT_EQ(driveState("/dev/sdb").value(c.stateKey, std::string()), c.killed);
        writeFleet(json::array({c.drive}));  // the next program's bridge answers at once
        EXPECT_EQ(bridgeOf(), c.shown[1]);
        const CliRun r = run({"bridge-update", "/dev/sdb", "--raw", image(c.next), "--yes"});
        EXPECT_EQ(r.exit, 0) << r.out << r.err;
        EXPECT_EQ(bridgeOf(), c.shown[2]);
    }
}

}  // namespace
