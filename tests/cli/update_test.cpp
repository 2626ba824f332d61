// Firmware updates through kestrum-cli as a child process: from the demo update
// server (the content tool's content for the demo fleet, served by the update server),
// from a server folder and from a package file, and the boot media's updater finding
// its drive by serial number. Each new revision is read back with `info`.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/bootmedia/core/MediumRecord.h"
#include "cli_fixture.h"

using nlohmann::json;

namespace {

const std::string kCatalog = KESTRUM_BINARY_DIR "/server/kestrum-catalog";
const std::string kServer = KESTRUM_BINARY_DIR "/server/kestrum-update-server";

class Update : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        if (access(kCatalog.c_str(), X_OK) != 0 || access(kServer.c_str(), X_OK) != 0)
            GTEST_SKIP() << "the content tool or the update server is not built";
        std::ifstream in(KESTRUM_SOURCE_DIR "/demo/fleet.json");
        std::stringstream s;
        s << in.rdbuf();
        std::ofstream(fleet_) << s.str();
    }
    // The demo server's content for the fleet, served on a free loopback port.
    std::string startServer() {
        const std::string root = dir_ + "/root";
        EXPECT_EQ(runTool({kCatalog, "fleet", root, fleet_, "--downgrade", "/dev/sdb", "--reject", "/dev/sdh"}), 0);
        return serveRoot(root, dir_ + "/server.log");
    }

    // How many requests of the server's log name this path.
    int requestsFor(const std::string& path) const {
        std::ifstream in(dir_ + "/server.log");
        int n = 0;
        for (std::string line; std::getline(in, line);) n += line.find(path) != std::string::npos;
        return n;
    }

    std::string firmwareOf(const std::string& path) const {
        return run({"info", path, "--json"}).json()["drive"]["firmware"].get<std::string>();
    }
};

TEST_F(Update, FromTheDemoServerWritesTheLatestAndThenHasNothingToDo) {
    const std::string host = startServer();
    CliRun r = run({"update", "/dev/sdd", "--server", host, "--yes", "--json"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    json doc = r.json();
    EXPECT_EQ(doc["updated"], true);
    EXPECT_EQ(doc["currentVersion"], "3.11");
    EXPECT_EQ(doc["imageRevision"], "3.13");
    EXPECT_EQ(doc["message"], "Update completed successfully.\nPlease power-cycle your drive.");
    EXPECT_EQ(firmwareOf("/dev/sdd"), "3.13");

    // Run again, as configuration management would: nothing to do, no failure, and the
    // server asked once for its offer.
    const int asked = requestsFor("/firmware/fum.php");
    r = run({"update", "/dev/sdd", "--server", host, "--yes", "--json"});
    EXPECT_EQ(r.exit, 0) << r.err;
    doc = r.json();
    EXPECT_EQ(doc["updated"], false);
    EXPECT_EQ(doc["message"], "Your drive appears to have the latest version.");
    EXPECT_EQ(doc["offeredVersion"], "3.13");
    EXPECT_EQ(doc["currentVersion"], "3.13");
    EXPECT_EQ(requestsFor("/firmware/fum.php"), asked + 1);

    // The system drive is not flashed in place.
    r = run({"update", "/dev/sda", "--server", host, "--yes"});
    EXPECT_EQ(r.exit, 4);
    EXPECT_NE(r.err.find("primary drive"), std::string::npos) << r.err;
    EXPECT_EQ(firmwareOf("/dev/sda"), "2.06");
}

TEST_F(Update, RevisionsWithLettersAreOrderedAsInTheToolsPane) {
    // 3R12 to 3R13 is an upgrade, as the pane answers it: no question, no --allow-downgrade.
    const std::string host = startServer();
    CliRun r = run({"update", "/dev/sdf", "--server", host, "--yes", "--json"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    json doc = r.json();
    EXPECT_EQ(doc["updated"], true);
    EXPECT_EQ(doc["currentVersion"], "3R12");
    EXPECT_EQ(doc["imageRevision"], "3R13");
    EXPECT_EQ(firmwareOf("/dev/sdf"), "3R13");
    r = run({"update", "/dev/sdf", "--server", host, "--yes", "--json"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.json()["message"], "Your drive appears to have the latest version.");
}

// An image with no bytes, or too few to be one, fails before the drive is sent
// anything: from the server, from a server folder and from a raw file, on drives of
// three families.
TEST_F(Update, AnEmptyOrShortImageFailsInEveryMode) {
    const std::string host = startServer();
    const std::string root = dir_ + "/root";
    for (const char* path : {"/dev/sdd", "/dev/sde", "/dev/sdh"}) {  // Torrand 1, Torrand 2, QX3
        const std::string config = run({"info", path, "--json"}).json()["drive"]["configId"].get<std::string>();
        const std::string before = firmwareOf(path);
        for (const std::string& body : {std::string(), std::string(100, 'x')}) {
            // The server's folder for this drive, and the same bytes as a raw file.
            const std::string folder = "short_" + std::to_string(body.size());
            std::filesystem::create_directories(root + "/firmware/" + folder);
            std::ofstream(root + "/firmware/" + folder + "/" + config) << body;
            const std::string raw = dir_ + "/" + folder + ".bin";
            std::ofstream(raw) << body;
            for (const std::vector<std::string>& source :
                 {std::vector<std::string>{"--folder", folder}, std::vector<std::string>{"--raw", raw}}) {
                SCOPED_TRACE(std::string(path) + " " + source[0] + " " + std::to_string(body.size()));
                std::vector<std::string> args = {"update", path, "-v", "--server", host, "--yes", "--force",
                                                 "--allow-downgrade", "--json"};
                args.insert(args.end(), source.begin(), source.end());
                const CliRun r = run(args);
                EXPECT_EQ(r.exit, 6) << r.out << r.err;
                const json doc = r.json();
                EXPECT_EQ(doc["updated"], false);
                EXPECT_EQ(doc["message"].get<std::string>().find("Update completed successfully."), std::string::npos);
                EXPECT_NE(r.err.find("fewer than 512"), std::string::npos) << r.err;
                EXPECT_EQ(firmwareOf(path), before);
            }
        }
    }
}

TEST_F(Update, BridgeUpdatesWriteTheBridgesImageFromTheDemoServer) {
    const std::string host = startServer();
    struct Bridge {
        const char* path;
        const char* before;
        const char* after;
    } bridges[] = {{"/dev/sdi", "1.0.2", "1.0.3"}, {"/dev/sdj", "1.0.3", "1.0.4"}};  // PCIe BIOS, SAS firmware
    for (const Bridge& b : bridges) {
        SCOPED_TRACE(b.path);
        const CliRun r = run({"bridge-update", b.path, "--server", host, "--yes", "--json"});
        ASSERT_EQ(r.exit, 0) << r.out << r.err;
        const json doc = r.json();
        EXPECT_EQ(doc["currentVersion"], b.before);
        EXPECT_EQ(doc["powerCycle"], true);
        EXPECT_EQ(run({"info", b.path, "--json"}).json()["drive"]["bridge"]["firmware"], b.after);
    }
    const CliRun r = run({"bridge-update", "/dev/sdd", "--server", host, "--yes"});
    EXPECT_EQ(r.exit, 4);
    EXPECT_NE(r.err.find("Sorry, this update is not supported."), std::string::npos) << r.err;
}

TEST_F(Update, ADowngradeFromAServerFolderNeedsAllowDowngrade) {
    const std::string host = startServer();
    CliRun r = run({"update", "/dev/sdb", "--server", host, "--folder", "1A0103KRV_1.3.1", "--yes"});
    EXPECT_EQ(r.exit, 4);
    EXPECT_NE(r.err.find("downgraded from current version 1.3.2 to version 1.3.1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--allow-downgrade"), std::string::npos);
    EXPECT_EQ(firmwareOf("/dev/sdb"), "1.3.2");

    r = run({"update", "/dev/sdb", "--server", host, "--folder", "1A0103KRV_1.3.1", "--yes", "--allow-downgrade"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(firmwareOf("/dev/sdb"), "1.3.1");

    // A server that is not there is the source's failure.
    r = run({"update", "/dev/sdb", "--server", "127.0.0.1:1", "--folder", "x", "--yes", "--json"});
    EXPECT_EQ(r.exit, 6);
    EXPECT_EQ(r.json()["source"], "folder");
}

TEST_F(Update, FromAPackageAndByTheBootMediasUpdater) {
    // A first-generation SandForce image, packaged under the drive's configuration.
    const std::string image = dir_ + "/sf1.bin", pkg = dir_ + "/FW.pkg";
    ASSERT_EQ(runTool({kCatalog, "image", "sf1", "1.3.5", "262144", image}), 0);
    ASSERT_EQ(runTool({kCatalog, "package", image, "1A0103KRV", pkg}), 0);

    CliRun r = run({"update", "/dev/sdb", "--package", pkg, "--yes", "--json"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_EQ(r.json()["firmwareAfter"], "1.3.5");  // SandForce drives are checked at once
    EXPECT_EQ(firmwareOf("/dev/sdb"), "1.3.5");

    // A package without an entry for the drive, and one that is not there.
    struct Bad {
        std::string device, package, message;
    } bad[] = {{"/dev/sdd", pkg, "Firmware/BIOS update not found in package"},
               {"/dev/sdd", dir_ + "/missing.pkg", "Could not read package file"}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.package);
        r = run({"update", b.device, "--package", b.package, "--yes", "--json"});
        EXPECT_EQ(r.exit, 6);
        EXPECT_EQ(r.json()["message"], b.message);
    }
    EXPECT_EQ(firmwareOf("/dev/sdd"), "3.11");

    // The updater of the boot medium, by its name and by its option: the drive is found
    // by its serial number, wherever the platform lists it. A package without the
    // record of the medium it came on is not used.
    ASSERT_EQ(runTool({kCatalog, "image", "sf1", "1.3.6", "262144", image}), 0);
    ASSERT_EQ(runTool({kCatalog, "package", image, "1A0103KRV", pkg}), 0);
    r = run({"-fwupd", "-pkg", pkg, "-serial", "KRV1VR0001207"}, "flarn");
    EXPECT_EQ(r.exit, 4);
    EXPECT_NE(r.err.find("the medium carries no record of its package"), std::string::npos) << r.err;
    EXPECT_EQ(firmwareOf("/dev/sdb"), "1.3.5");
    std::ifstream imageIn(image, std::ios::binary);
    const std::string imageBytes((std::istreambuf_iterator<char>(imageIn)), std::istreambuf_iterator<char>());
    const std::string updater = "#!/bin/sh\n";
    bootmedia::RecordInputs record;
    record.image = reinterpret_cast<const uint8_t*>(imageBytes.data());
    record.imageLength = imageBytes.size();
    record.imageEntry = "firmware/latest/1A0103KRV";
    record.updater = reinterpret_cast<const uint8_t*>(updater.data());
    record.updaterLength = updater.size();
    std::string why;
    ASSERT_TRUE(bootmedia::writeMediumRecord(pkg, record, &why)) << why;
    r = run({"-fwupd", "-pkg", pkg, "-serial", "KRV1VR0001207"}, "flarn");
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Found /dev/sdb: KRV SSD Vireo 120GB, firmware 1.3.5"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Update completed successfully.\nFirmware revision read back from /dev/sdb: 1.3.6\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(firmwareOf("/dev/sdb"), "1.3.6");

    r = run({"-fwupd", "-pkg", pkg, "-serial", "KRVNOSUCHDRIVE"});
    EXPECT_EQ(r.exit, 3);
    EXPECT_NE(r.err.find("no drive with serial number KRVNOSUCHDRIVE"), std::string::npos) << r.err;
}

}  // namespace
