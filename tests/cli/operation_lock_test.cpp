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
    const pid_t first = start({"erase", "/dev/sdb", "--yes"});
    ASSERT_TRUE(waitForState("/dev/sdb", [](const json& s) { return s.value("erased", false); }));
    // The first is inside SECURITY ERASE UNIT now, holding the drive.
    const std::string busy = "another operation is running on /dev/sdb (pid " + std::to_string(first) + ")";
    const std::vector<std::vector<std::string>> others = {
        {"erase", "/dev/sdb", "--yes"},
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
    const pid_t pid = start({"erase", "/dev/sdb", "--yes"});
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

}  // namespace
