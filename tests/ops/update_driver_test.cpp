// The update driver over simulated drives and the update server: how each flow ends
// (its report), that nothing reaches a drive from an image too short to be one, that a
// boot media request ends with its flow, and the QX2 drive that answers a re-flash of
// its own revision with an error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libnet/LibPkg.h"
#include "ops/update_driver.h"
#include "ops_fixture.h"
#include "ssdcore/SSDStatus.h"

namespace {

using kfwimage::ImageKind;
using kops::Question;
using kops::UpdateReason;
using opstest::FlowTest;

// DOWNLOAD MICROCODE (ACS-3 7.7) and WRITE BUFFER (SPC-4 6.49) commands the drive got.
int downloads(const std::vector<ksim::TraceEntry>& trace) {
    int n = 0;
    for (const auto& t : trace) n += (t.ata && t.tf.command == 0x92) || (!t.cdb.empty() && t.cdb[0] == 0x3B);
    return n;
}

constexpr const char* kDrives = R"([
    {"path": "/dev/sda", "family": "torrand1", "variant": 3, "firmware": "3.11", "torrandConfig": "E31A0"},
    {"path": "/dev/sdb", "family": "torrand2", "variant": 1177471, "firmware": "1.05", "torrandConfig": "E42B1"},
    {"path": "/dev/sdc", "family": "qx3", "firmware": "Q3.0.4", "vendorString": "KRV_SSD_512G_QX3"},
    {"path": "/dev/sdd", "family": "sf2", "firmware": "2.06", "sfConfigId": "2B0206KRV"}])";

TEST_F(FlowTest, AnEmptyOrShortImageFailsBeforeAnythingIsSentInEveryMode) {
    loadDrives(kDrives);
    // The smallest image each drive takes: one block, or the SandForce loader's floor.
    const std::pair<const char*, int> drives[] = {{"/dev/sda", 512}, {"/dev/sdb", 512}, {"/dev/sdc", 512}, {"/dev/sdd", 100000}};
    for (const auto& [path, floor] : drives) {
        const kops::DriveRecord d = drive(path);
        for (const std::string& body : {std::string(), std::string(kops::kMinImageLength - 1, 'x')}) {
            // The same bytes from the server's latest release, a server folder, a raw file
            // and a package entry.
            const std::string dir = "short" + std::to_string(body.size());
            release(d.configId, "9.99", dir);
            write("firmware/" + dir + "/" + d.configId, body);
            write("raw.bin", body);
            ASSERT_EQ(writeFirmwarePackage(reinterpret_cast<const uint8_t*>(body.data()), static_cast<int>(body.size()),
                                           d.configId.c_str(), localPath("fw.pkg").c_str()),
                      0);
            for (int mode : {kops::TOOLS_NORMAL, kops::TOOLS_TEST, kops::TOOLS_RAW, kops::TOOLS_PACKAGE}) {
                SCOPED_TRACE(std::string(path) + " mode " + std::to_string(mode) + ", " + std::to_string(body.size()) +
                             " bytes");
                user_ = opstest::ScriptedUser{};
                user_.textAnswer = dir;
                user_.fileAnswer = localPath(mode == kops::TOOLS_PACKAGE ? "fw.pkg" : "raw.bin");
                opstest::log::clear();
                const int before = downloads(sim_->trace(path));
                kops::UpdateState s;
                const std::string line = runFlow(s, d, mode);
                EXPECT_EQ(downloads(sim_->trace(path)), before);
                EXPECT_EQ(reportedRevision(path), kops::trimmed(d.firmwareRevision));
                if (mode == kops::TOOLS_PACKAGE) {
                    // The package reader counts an entry this small as none.
                    EXPECT_EQ(line, "Firmware/BIOS update not found in package");
                    EXPECT_EQ(s.report.reason, UpdateReason::SourceFailed);
                    continue;
                }
                EXPECT_EQ(line, "The image has " + std::to_string(body.size()) + " bytes, fewer than the " +
                                    std::to_string(floor) +
                                    " of the smallest firmware image for this drive: it is not a firmware image.");
                EXPECT_EQ(s.report.reason, UpdateReason::ImageRefused);
                EXPECT_EQ(s.report.status, STATUS_FIRMWARE_INVALID);
                EXPECT_TRUE(opstest::log::has(0, "UpdateFlow::afterDownload: the image has " + std::to_string(body.size()) +
                                                     " bytes, fewer than " + std::to_string(floor) + "\n"));
                // A raw file that short is refused before the update's warning is asked.
                if (mode == kops::TOOLS_RAW) {
                    EXPECT_TRUE(user_.asked.empty());
                }
            }
        }
    }
}

// A BIOS update of a system drive asks for boot media; declined afterwards, the request
// must not outlive that flow, or the next firmware update of this drive (family 4,
// which passes the primary-drive check) would skip its warning and fetch boot files.
TEST_F(FlowTest, ABootMediaRequestEndsWithItsFlow) {
    loadDrives(R"([{"path": "/dev/sda", "bus": "sas-bridge", "family": "torrand2", "variant": 862079,
                    "model": "KRV VERIN SAS 800GB", "serial": "KRVVR00008002", "firmware": "3.12",
                    "torrandConfig": "R3R10", "vendorData": "auto",
                    "bridge": {"vendor": "KRV", "product": "VERIN SAS 800", "sasRevision": "103"}}])");
    const kops::DriveRecord d = drive("/dev/sda", 1);
    release("verin_bios.bin", "1.0.3", "sas_103");  // what the bridge runs
    release(d.configId, "3.13", "t2_313");
    writeImage("firmware/t2_313/" + d.configId, ImageKind::Torrand2, "3.13", 300 * 512);

    kops::UpdateState s;
    user_.answers = {false};  // "Update Not Needed": No
    EXPECT_EQ(runFlow(s, d, kops::TOOLS_NORMAL, 0, kops::KIND_BIOS_REQUESTED), "Update was cancelled.");
    EXPECT_EQ(user_.titles(), (std::vector<std::string>{"", "Update Not Needed"}));  // boot media options first
    EXPECT_EQ(s.report.reason, UpdateReason::NotNeeded);
    EXPECT_EQ(s.target.bootMediaRequested, 0);

    user_ = opstest::ScriptedUser{};
    user_.answers = {false};  // the warning: No
    EXPECT_EQ(runFlow(s, d, kops::TOOLS_NORMAL), "Update was cancelled.");
    EXPECT_EQ(user_.asked, (std::vector<Question>{Question::FirmwareUpdateWarning}));
    EXPECT_EQ(s.report.reason, UpdateReason::Declined);
    for (const auto& r : requests()) EXPECT_EQ(r.path.rfind("/bootmedia/", 0), std::string::npos) << r.path;
}

// The QX2 drive refuses a re-flash of the revision it runs with an error; reading that
// revision back afterwards proves nothing.
TEST_F(FlowTest, Qx2ErrorOnARevisionTheDriveRanAlreadyIsAFailure) {
    loadDrives(R"([{"path": "/dev/sda", "family": "qx2", "firmware": "Q2.10", "vendorData": "auto",
                    "faults": [{"match": {"command": "0x92"}, "times": "always",
                                "ataError": {"status": "0x51", "error": "0x04"}}]}])");
    writeImage("image.bin", ImageKind::QX2, "Q2.10", 96 * 512);
    user_.fileAnswer = localPath("image.bin");
    kops::UpdateState s;
    EXPECT_EQ(runFlow(s, drive("/dev/sda"), kops::TOOLS_RAW), "Error: Update rejected by device.");
    EXPECT_EQ(kops::trimmed(s.revisionBefore), "Q2.10");
    EXPECT_EQ(s.report.reason, UpdateReason::InstallFailed);
    EXPECT_GT(downloads(sim_->trace("/dev/sda")), 0);
}

// What a front end reads from the report: versions, destructive and power-cycle flags
// and the reason, for flows that end in different places.
TEST_F(FlowTest, TheReportSaysHowTheUpdateEnded) {
    loadDrives(kDrives);
    const kops::DriveRecord sf2 = drive("/dev/sdd"), torrand = drive("/dev/sda");
    release("2B0206KRV", "2.07", "sf2_207", "1", "1");  // destructive, another update follows
    writeImage("firmware/sf2_207/2B0206KRV", ImageKind::SandForce2, "2.07", 250 * 512);
    release(torrand.configId, "3.11", "t1_311");  // what it runs

    struct Case {
        const char* what;
        const kops::DriveRecord* d;
        int systemDrive;
        std::vector<bool> answers;
        UpdateReason reason;
        const char* offered;
        bool destructive, powerCycle;
        std::vector<Question> asked;
    };
    for (const Case& c : {
             Case{"destructive update", &sf2, 0, {true}, UpdateReason::Updated, "2.07", true, false,
                  {Question::DestructiveUpdate}},
             Case{"destructive update declined", &sf2, 0, {false}, UpdateReason::Declined, "2.07", true, false,
                  {Question::DestructiveUpdate}},
             Case{"destructive update of a possible system drive", &sf2, -1, {true}, UpdateReason::PrimaryDrive,
                  "2.07", true, false, {Question::PrimaryDriveWarning}},
             Case{"the drive has it", &torrand, 0, {false}, UpdateReason::NotNeeded, "3.11", false, false,
                  {Question::UpdateNotNeeded}},
         }) {
        SCOPED_TRACE(c.what);
        loadDrives(kDrives);
        user_ = opstest::ScriptedUser{};
        user_.answers = {c.answers.begin(), c.answers.end()};
        kops::DriveRecord d = *c.d;
        d.systemDrive = c.systemDrive;
        kops::UpdateState s;
        runFlow(s, d, kops::TOOLS_NORMAL);
        EXPECT_EQ(s.report.reason, c.reason);
        EXPECT_EQ(s.report.currentVersion, kops::trimmed(d.firmwareRevision));
        EXPECT_EQ(s.report.offeredVersion, c.offered);
        EXPECT_EQ(s.report.destructive, c.destructive);
        EXPECT_EQ(s.report.powerCycle, c.powerCycle);
        EXPECT_EQ(user_.asked, c.asked);
    }
}

}  // namespace
