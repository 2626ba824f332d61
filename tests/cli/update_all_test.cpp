// Dry runs of update, erase and TRIM, the data-loss consent of a destructive update and
// an erase, and update --all, through kestrum-cli on the demo fleet and the demo
// server's content. A dry run must end as the real run would up to the point of
// sending, and leave the fleet's state file byte for byte as it was.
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

class Consent : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        if (access(kCatalog.c_str(), X_OK) != 0 || access(kServer.c_str(), X_OK) != 0)
            GTEST_SKIP() << "the content tool or the update server is not built";
        demo_ = json::parse(fileBytes(KESTRUM_SOURCE_DIR "/demo/fleet.json"));
        std::ofstream(fleet_) << demo_.dump(1);
        root_ = dir_ + "/root";
        ASSERT_EQ(runTool({kCatalog, "fleet", root_, fleet_}), 0);
        // A destructive release for the Sarvenal drive, whose volume is mounted.
        const std::string image = dir_ + "/3R14.bin";
        ASSERT_EQ(runTool({kCatalog, "image", "torrand2", "3R14", "262144", image}), 0);
        const std::string config = run({"info", "/dev/sdf", "--json"}).json()["drive"]["configId"].get<std::string>();
        ASSERT_EQ(runTool({kCatalog, "add", root_, config, "3R14", config + "_3R14", image, "--is-d", "1"}), 0);
        host_ = serveRoot(root_);
        ASSERT_FALSE(host_.empty());
    }

    std::string state() const { return fileBytes(fleet_ + ".state.json"); }
    std::string firmwareOf(const std::string& path) const {
        return run({"info", path, "--json"}).json()["drive"]["firmware"].get<std::string>();
    }

    // Holds a drive's lock in this process, as another operation would.
    void holdLock(const std::string& path) {
        std::string error;
        kplatform::setMachine(ksim::fleetMachine(fleet_, &error));
        ASSERT_TRUE(error.empty()) << error;
        kops::LockRefusal why;
        ASSERT_TRUE(lock_.acquire(path, &why)) << why.reason;
    }
    void TearDown() override {
        lock_.release();
        kplatform::setMachine(nullptr);
        CliTest::TearDown();
    }

    json demo_;
    std::string root_, host_;
    kops::DriveLock lock_;
};

// Each case runs dry first (nothing may change), then for real: the exit status is the
// same, and so is the refusal.
TEST_F(Consent, ADryRunEndsAsTheRealRunWouldAndSendsNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit;
        const char* said;  // in the dry run's and the real run's messages (refusals), or the dry run's
    };
    const std::string shortImage = dir_ + "/short.bin";
    std::ofstream(shortImage) << std::string(100, 'x');
    const Case cases[] = {
        {"update", {"update", "/dev/sdd", "--server", host_, "--yes"}, 0, "Dry run: the update passed every check"},
        {"short image", {"update", "/dev/sdb", "--raw", shortImage, "--yes", "--force"}, 6, "it is not a firmware image"},
        {"system drive", {"update", "/dev/sda", "--server", host_, "--yes"}, 4, "primary drive"},
        {"not confirmed", {"update", "/dev/sdg", "--server", host_}, 4, "not confirmed"},
        {"destructive without consent", {"update", "/dev/sdf", "--server", host_, "--yes"}, 7, "--destroy-data"},
        {"destructive", {"update", "/dev/sdf", "--server", host_, "--yes", "--destroy-data"}, 0, "Dry run:"},
        {"erase without consent", {"erase", "/dev/sdd", "--yes"}, 7, "--destroy-data"},
        {"erase of the system drive", {"erase", "/dev/sda", "--yes", "--destroy-data"}, 4, "primary drive"},
        {"trim", {"trim", "/dev/sdd"}, 0, "Dry run: TRIM passed every check"},
        {"erase", {"erase", "/dev/sdd", "--yes", "--destroy-data"}, 0, "Dry run: the secure erase passed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = state();
        std::vector<std::string> dry = c.args;
        dry.insert(dry.end(), {"--dry-run", "--json"});
        const CliRun d = run(dry);
        EXPECT_EQ(d.exit, c.exit) << d.out << d.err;
        const json doc = d.json();
        EXPECT_EQ(doc["dryRun"], true);
        EXPECT_NE(doc["message"].get<std::string>().find(c.said), std::string::npos) << doc["message"];
        EXPECT_TRUE(state() == before) << "a dry run changed the drive";

        std::vector<std::string> real = c.args;
        real.push_back("--json");
        const CliRun r = run(real);
        EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
        if (c.exit != 0) {
            EXPECT_EQ(r.json()["message"], doc["message"]);
            EXPECT_TRUE(state() == before) << "a refused run changed the drive";
        } else {
            EXPECT_TRUE(state() != before) << "the real run did nothing";
        }
    }
    EXPECT_EQ(firmwareOf("/dev/sdf"), "3R14");

    // A dry run takes the drive's lock as the real run does: another holder refuses both.
    holdLock("/dev/sdb");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"update", "/dev/sdb", "--server", host_, "--yes", "--dry-run"},
          std::vector<std::string>{"erase", "/dev/sdb", "--yes", "--destroy-data", "--dry-run"},
          std::vector<std::string>{"trim", "/dev/sdb", "--dry-run"}}) {
        SCOPED_TRACE(args[0]);
        const CliRun r = run(args);
        EXPECT_EQ(r.exit, 4);
        EXPECT_NE(r.err.find("another operation is running on /dev/sdb"), std::string::npos) << r.err;
    }
}

TEST_F(Consent, DataLossIsNamedWithTheMountedFileSystems) {
    const json mounted = json::parse(R"([{"volume": "/dev/sdf1", "mountPoint": "/var/lib/db"}])");
    CliRun r = run({"update", "/dev/sdf", "--server", host_, "--yes", "--json"});
    EXPECT_EQ(r.exit, 7) << r.out << r.err;
    json doc = r.json();
    EXPECT_EQ(doc["dataLoss"], true);
    EXPECT_EQ(doc["updated"], false);
    EXPECT_EQ(doc["mountedFileSystems"], mounted);
    EXPECT_NE(r.err.find("destroy all data on the drive /dev/sdf (KRV SSD Sarvenal E3 800GB, KRV3SV0008009). "
                         "Mounted from it: /dev/sdf1 on /var/lib/db."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(firmwareOf("/dev/sdf"), "3R12");

    r = run({"update", "/dev/sdf", "--server", host_, "--yes", "--destroy-data", "--json"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    doc = r.json();
    EXPECT_EQ(doc["updated"], true);
    EXPECT_EQ(doc["dataLoss"], true);
    EXPECT_EQ(doc["mountedFileSystems"], mounted);
    EXPECT_EQ(firmwareOf("/dev/sdf"), "3R14");

    // A harmless update says no data loss; an erase always does.
    r = run({"update", "/dev/sdd", "--server", host_, "--yes", "--json"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.json()["dataLoss"], false);
    r = run({"erase", "/dev/sdh", "--yes", "--json"});
    EXPECT_EQ(r.exit, 7);
    doc = r.json();
    EXPECT_EQ(doc["dataLoss"], true);
    EXPECT_EQ(doc["mountedFileSystems"], json::parse(R"([{"volume": "/dev/sdh1", "mountPoint": "/home"}])"));
    EXPECT_NE(doc["message"].get<std::string>().find("--destroy-data"), std::string::npos);
}

TEST_F(Consent, UpdateAllUpdatesEachDriveButTheSystemDriveAndReportsEach) {
    // /dev/sdg's lock is held: its update is refused, the others go on.
    holdLock("/dev/sdg");
    const std::string before = firmwareOf("/dev/sda");
    const CliRun r = run({"update", "--all", "--server", host_, "--yes", "--json"});
    EXPECT_EQ(r.exit, 9) << r.out << r.err;
    const json doc = r.json();
    EXPECT_EQ(doc["everyDriveSucceeded"], false);
    std::map<std::string, json> by;
    for (const json& e : doc["drives"]) by[e["device"].get<std::string>()] = e;
    struct Row {
        const char* device;
        int exitCode;
        bool updated;
    } rows[] = {
        {"/dev/sda", 0, false},  // system drive: its note, untouched
        {"/dev/sdb", 0, true},  {"/dev/sdd", 0, true}, {"/dev/sde", 0, true},
        {"/dev/sdf", 7, false},  // destructive, no --destroy-data
        {"/dev/sdg", 4, false},  // lock held
        {"/dev/sdh", 0, true},
        {"/dev/sdk", 4, false},  // vendor data not usable
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        ASSERT_TRUE(by.count(row.device)) << doc.dump(1);
        const json& e = by[row.device];
        EXPECT_EQ(e["exitCode"], row.exitCode) << e.dump();
        EXPECT_EQ(e["ok"], row.exitCode == 0);
        EXPECT_EQ(e["updated"], row.updated);
    }
    EXPECT_EQ(by["/dev/sda"]["skipped"], true);
    EXPECT_NE(by["/dev/sda"]["message"].get<std::string>().find("kestrum-cli boot-media /dev/sda"), std::string::npos);
    EXPECT_NE(by["/dev/sdg"]["message"].get<std::string>().find("another operation is running on /dev/sdg"),
              std::string::npos);
    EXPECT_EQ(by.count("/dev/sdl"), 0u);  // another maker's
    EXPECT_EQ(firmwareOf("/dev/sda"), before);
    EXPECT_EQ(firmwareOf("/dev/sdd"), "3.13");
    lock_.release();
}

TEST_F(Consent, UpdateAllSucceedsWhenEveryDriveDoes) {
    // The system drive and two that update: exit 0, the text names each drive.
    json drives = json::array();
    for (const json& d : demo_["drives"])
        if (d["path"] == "/dev/sda" || d["path"] == "/dev/sdb" || d["path"] == "/dev/sdd") drives.push_back(d);
    writeFleet(drives);
    ASSERT_EQ(runTool({kCatalog, "fleet", root_, fleet_}), 0);
    CliRun r = run({"update", "--all", "--server", host_, "--yes"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("== /dev/sdb (KRV SSD Vireo 120GB)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/dev/sda: holds the running system"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Every drive succeeded but the system drive /dev/sda, which was left alone."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(firmwareOf("/dev/sdb"), "1.3.3");

    // Run again: nothing to do is no failure.
    r = run({"update", "--all", "--server", host_, "--yes", "--json"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(r.json()["everyDriveSucceeded"], true);

    // A machine whose only KRV drive runs the system: nothing was updated, and that is no success.
    writeFleet(json::array({demo_["drives"][0]}));
    r = run({"update", "--all", "--server", host_, "--yes", "--json"});
    EXPECT_EQ(r.exit, 4) << r.out << r.err;
    EXPECT_EQ(r.json()["message"], "No drive was updated: /dev/sda holds the running system.");
    EXPECT_EQ(r.json()["drives"][0]["skipped"], true);

    // --all names no drive, and takes its images from the server only.
    EXPECT_EQ(run({"update", "--all", "/dev/sdb", "--yes"}).exit, 2);
    EXPECT_EQ(run({"update", "--all", "--raw", "/dev/null", "--yes"}).exit, 2);
    EXPECT_EQ(run({"erase", "--all", "--yes"}).exit, 2);
}

}  // namespace
