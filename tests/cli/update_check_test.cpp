// update --check through kestrum-cli on the demo fleet and the demo server's content:
// what each drive is offered, the exit status of each outcome, and that the check
// changes nothing (the fleet's state file stays byte for byte, and it runs while
// another program holds a drive's lock).
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "cli_fixture.h"
#include "ops/drive_lock.h"
#include "ssdcore/platform/machine.h"
#include "ssdcore/platform/sim/fleet_machine.h"

using nlohmann::json;

namespace {

const std::string kCatalog = KESTRUM_BINARY_DIR "/server/kestrum-catalog";
const std::string kServer = KESTRUM_BINARY_DIR "/server/kestrum-update-server";

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class UpdateCheck : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        if (access(kCatalog.c_str(), X_OK) != 0 || access(kServer.c_str(), X_OK) != 0)
            GTEST_SKIP() << "the content tool or the update server is not built";
        std::ofstream(fleet_) << fileBytes(KESTRUM_SOURCE_DIR "/demo/fleet.json");
        root_ = dir_ + "/root";
        ASSERT_EQ(runTool({kCatalog, "fleet", root_, fleet_, "--downgrade", "/dev/sdb"}), 0);
    }

    // Adds a newer release for the drive's configuration, as the latest, with catalog flags.
    void addRelease(const std::string& path, const std::string& kind, const std::string& version,
                    const std::vector<std::string>& flags) {
        const std::string config = run({"info", path, "--json"}).json()["drive"]["configId"].get<std::string>();
        const std::string image = dir_ + "/" + version + ".bin";
        ASSERT_EQ(runTool({kCatalog, "image", kind, version, "262144", image}), 0);
        std::vector<std::string> args = {kCatalog, "add", root_, config, version, config + "_" + version, image};
        args.insert(args.end(), flags.begin(), flags.end());
        ASSERT_EQ(runTool(args), 0);
    }

    static const json* entry(const json& doc, const std::string& device) {
        for (const json& d : doc["drives"])
            if (d["device"] == device) return &d;
        return nullptr;
    }

    std::string root_;
};

TEST_F(UpdateCheck, EveryDriveIsReportedWithWhatItIsOffered) {
    // A destructive release for the Sarvenal drive, whose volume is mounted.
    addRelease("/dev/sdf", "torrand2", "3R14", {"--is-d", "1"});
    const std::string host = serveRoot(root_);
    const CliRun r = run({"update", "--check", "--all", "--server", host, "--json"});
    EXPECT_EQ(r.exit, 10) << r.out << r.err;
    const json doc = r.json();
    EXPECT_EQ(doc["command"], "update");
    EXPECT_EQ(doc["updateAvailable"], true);
    EXPECT_EQ(doc["ok"], true);  // finding an update is no failure

    struct Row {
        const char* device;
        const char* current;
        json offered;
        const char* result;
        bool destructive, powerCycle, bootMedia;
        int exitCode;
    } rows[] = {
        {"/dev/sda", "2.06", "2.07", "update-available", false, false, true, 10},  // the system drive
        {"/dev/sdb", "1.3.2", "1.3.3", "update-available", false, false, false, 10},
        {"/dev/sdd", "3.11", "3.13", "update-available", false, true, false, 10},
        {"/dev/sdf", "3R12", "3R14", "update-available", true, true, false, 10},
        {"/dev/sdk", "Q4.0.1", nullptr, "not-supported", false, false, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        const json* e = entry(doc, row.device);
        ASSERT_NE(e, nullptr) << doc.dump(1);
        EXPECT_EQ((*e)["currentVersion"], row.current);
        EXPECT_EQ((*e)["offeredVersion"], row.offered);
        EXPECT_EQ((*e)["result"], row.result);
        EXPECT_EQ((*e)["upgrade"], row.exitCode == 10);
        EXPECT_EQ((*e)["updateAvailable"], row.exitCode == 10);
        EXPECT_EQ((*e)["destructive"], row.destructive);
        EXPECT_EQ((*e)["powerCycle"], row.powerCycle);
        EXPECT_EQ((*e)["bootMedia"], row.bootMedia);
        EXPECT_EQ((*e)["exitCode"], row.exitCode);
        EXPECT_EQ((*e)["reason"].is_null(), row.exitCode == 10);
    }
    EXPECT_EQ((*entry(doc, "/dev/sda"))["systemDrive"], true);
    EXPECT_EQ((*entry(doc, "/dev/sdf"))["mountedFileSystems"],
              json::parse(R"([{"volume": "/dev/sdf1", "mountPoint": "/var/lib/db"}])"));
    // Other makers' drives are not checked.
    EXPECT_EQ(entry(doc, "/dev/sdl"), nullptr);

    // The text names the same outcomes, with the system drive's way to its update.
    const CliRun text = run({"update", "--check", "--all", "--server", host});
    EXPECT_EQ(text.exit, 10);
    EXPECT_NE(text.out.find("update available (destroys all data, power cycle)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("/dev/sda: holds the running system; build boot media"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("/dev/sdf: the update destroys all data on the drive. Mounted from it: /dev/sdf1 on "
                            "/var/lib/db."),
              std::string::npos)
        << text.out;
}

// Each outcome of one drive has its exit status; the errors keep theirs.
TEST_F(UpdateCheck, TheExitStatusTellsAvailableFromUpToDateAndFromErrors) {
    const std::string host = serveRoot(root_);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit;
        const char* result;
    };
    const Case before[] = {
        {"newer offered", {"update", "/dev/sdd", "--check", "--server", host, "--json"}, 10, "update-available"},
        {"by serial number", {"update", "--serial", "KRV0S10001287", "--check", "--server", host, "--json"}, 10,
         "update-available"},
        {"no server", {"update", "/dev/sdd", "--check", "--server", "127.0.0.1:1", "--json"}, 6, "server-failed"},
    };
    for (const Case& c : before) {
        SCOPED_TRACE(c.name);
        const CliRun r = run(c.args);
        EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
        const json doc = r.json();
        EXPECT_EQ(doc["exitCode"], c.exit);
        EXPECT_EQ(doc["ok"], c.exit == 10);
        ASSERT_EQ(doc["drives"].size(), 1u);
        EXPECT_EQ(doc["drives"][0]["result"], c.result);
    }

    // Updated, the drive has nothing to install.
    ASSERT_EQ(run({"update", "/dev/sdd", "--server", host, "--yes"}).exit, 0);
    CliRun r = run({"update", "/dev/sdd", "--check", "--server", host, "--json"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    json e = r.json()["drives"][0];
    EXPECT_EQ(e["result"], "up-to-date");
    EXPECT_EQ(e["comparison"], "same");
    EXPECT_EQ(e["upgrade"], false);
    EXPECT_EQ(e["reason"], "Your drive appears to have the latest version.");

    // A server that allows updates only to a newer tool: the check says so, as a refusal.
    ASSERT_EQ(runTool({kCatalog, "tools", root_, "pirok", "9.0.0"}), 0);
    r = run({"update", "/dev/sdb", "--check", "--server", host, "--json"});
    EXPECT_EQ(r.exit, 4) << r.out << r.err;
    e = r.json()["drives"][0];
    EXPECT_EQ(e["result"], "tool-too-old");
    EXPECT_NE(e["reason"].get<std::string>().find("9.0.0"), std::string::npos) << e.dump();

    // Selection and command-line errors are those of every command.
    EXPECT_EQ(run({"update", "/dev/sdz", "--check", "--server", host}).exit, 3);
    EXPECT_EQ(run({"update", "/dev/sdd", "--check", "--dry-run"}).exit, 2);
    EXPECT_EQ(run({"update", "/dev/sdd", "--check", "--raw", "/dev/null"}).exit, 2);
    EXPECT_EQ(run({"erase", "/dev/sdd", "--check"}).exit, 2);
}

TEST_F(UpdateCheck, ADestructiveReleaseForTheSystemDriveIsRefusedThere) {
    addRelease("/dev/sda", "sf2", "2.08", {"--is-d", "1"});
    const CliRun r = run({"update", "/dev/sda", "--check", "--server", serveRoot(root_), "--json"});
    EXPECT_EQ(r.exit, 4) << r.out << r.err;
    const json e = r.json()["drives"][0];
    EXPECT_EQ(e["result"], "system-drive-destructive");
    EXPECT_EQ(e["upgrade"], true);
    EXPECT_EQ(e["updateAvailable"], false);
    EXPECT_EQ(e["mountedFileSystems"].size(), 2u);  // /boot/efi and /
}

TEST_F(UpdateCheck, NothingChangesAndNoDriveLockIsNeeded) {
    const std::string host = serveRoot(root_);
    // A state file with something in it, so that a rewrite would show.
    ASSERT_EQ(run({"update", "/dev/sdb", "--server", host, "--yes"}).exit, 0);
    const std::string before = fileBytes(fleet_ + ".state.json");
    ASSERT_FALSE(before.empty());

    // This process holds /dev/sdd's lock as another operation would.
    std::string error;
    kplatform::setMachine(ksim::fleetMachine(fleet_, &error));
    ASSERT_TRUE(error.empty()) << error;
    kops::DriveLock lock;
    kops::LockRefusal why;
    ASSERT_TRUE(lock.acquire("/dev/sdd", &why)) << why.reason;
    // An operation is refused for it ...
    const CliRun busy = run({"trim", "/dev/sdd"});
    EXPECT_EQ(busy.exit, 4);
    EXPECT_NE(busy.err.find("another operation is running on /dev/sdd"), std::string::npos) << busy.err;

    // ... the check is not.
    const CliRun r = run({"update", "--check", "--all", "--server", host, "--json"});
    EXPECT_EQ(r.exit, 10) << r.out << r.err;
    EXPECT_EQ((*entry(r.json(), "/dev/sdd"))["result"], "update-available");
    lock.release();
    kplatform::setMachine(nullptr);
    EXPECT_EQ(fileBytes(fleet_ + ".state.json"), before);
}

}  // namespace
