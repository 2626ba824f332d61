// The whole update flow against the update server and simulated drives, in each tools
// mode, with the user's answers scripted: what is asked, what is fetched, what the
// drive ends up running, and the status line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libnet/LibNet.h"
#include "libnet/LibNetContent.h"
#include "libnet/LibPkg.h"
#include "ops/update_flow.h"
#include "ops_fixture.h"
#include "ssdcore/SSDStatus.h"

namespace {

using kfwimage::ImageKind;
using opstest::FlowTest;
namespace olog = opstest::log;

// One drive running 2.06, the starting point of the UpdateFlow tests. Its sfConfigId is also the
// name under which offer() registers releases and stores images, so the two must stay the same or
// the flow finds nothing for this drive.
constexpr const char* kSf2 = R"([{"path": "/dev/sda", "family": "sf2", "firmware": "2.06", "sfConfigId": "2B0206KRV",
                                  "model": "KRV SSD Vireo II 240GB", "serial": "KRV2VR0002401"}])";
// Both line ends belong to the text. The notice about another update is appended after them, while
// the power cycle text has only one line end before its second sentence.
constexpr const char* kSuccess = "Update completed successfully.\n\n";
// A whole number of 512-byte sectors, so images of this size need no padding.
constexpr size_t kSf2Size = 250 * 512;

// Keeps the paths in the order of arrival and drops the queries, so a test can compare the
// complete sequence of requests and notice an extra or a missing one.
std::vector<std::string> targets(const std::vector<kserver::RequestRecord>& rs) {
    std::vector<std::string> t;
    for (const auto& r : rs) t.push_back(r.path);
    return t;
}

// Adds the single SF2 drive to FlowTest. Tests that bring their own drives use FlowTest directly.
class UpdateFlow : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        loadDrives(kSf2);
    }
    // The server offers revision ver of the SF2 drive's firmware in folder dir.
    void offer(const std::string& ver, const char* isD = "0", const char* isI = "0") {
        // The catalog entry and the image file have to agree on folder and name: offer("2.07")
        // announces folder sf2_2.07 and writes firmware/sf2_2.07/2B0206KRV. isD marks the release
        // as destructive, and isI says that another update follows it.
        release("2B0206KRV", ver, "sf2_" + ver, isD, isI);
        writeImage("firmware/sf2_" + ver + "/2B0206KRV", ImageKind::SandForce2, ver, kSf2Size);
    }
};

TEST_F(UpdateFlow, NormalModeInstallsTheServersNewerFirmware) {
    offer("2.07");
    kops::UpdateState s;
    EXPECT_EQ(runFlow(s, drive("/dev/sda"), kops::TOOLS_NORMAL), kSuccess);
    EXPECT_EQ(reportedRevision("/dev/sda"), "2.07");
    // A newer version asks nothing; the warning is the only box.
    ASSERT_EQ(user_.boxes.size(), 1u);
    EXPECT_EQ(user_.boxes[0].title, "Firmware Update");
    EXPECT_EQ(user_.boxes[0].text, "WARNING: Firmware updates may result in loss of user data and we recommend you "
                                   "back up your data before updating the Firmware.");
    // The test server's content is unsigned (allowed in the tests' settings), and the box says so.
    EXPECT_EQ(user_.boxes[0].informative, std::string(kLibNetUnsignedWarning) + "\nAre you sure you want to do this?");
    EXPECT_EQ(targets(requests()), (std::vector<std::string>{"/firmware/tools.xml", "/firmware/fum.php",
                                                             "/firmware/sf2_2.07/2B0206KRV"}));
    EXPECT_EQ(requests()[1].query,
              "d=latest&f=2B0206KRV&v=2.06&c=consumer&n=vireo2&m=KRV_SSD_Vireo_II_240GB&s=KRV2VR0002401");
    EXPECT_FALSE(user_.buttonsEnabled);  // disabled while it prepared; the caller enables them
    EXPECT_STREQ(s.fileRevision, "2.07    ");  // eight characters, as the image holds them
    EXPECT_EQ(s.image, nullptr);  // freed when the operation ended
    const auto p = opstest::progress::values();
    ASSERT_FALSE(p.empty());
    EXPECT_FLOAT_EQ(p.back(), 100.0f);
}

// Each row lists the answers to give, the boxes expected in order and the final status. Together
// they fix the order of the decisions: the primary-drive rule, then the version question or the
// destructive one, then the plain warning.
TEST_F(UpdateFlow, VersionQuestionsAndTheDestructiveFlag) {
    struct Case {
        const char* what;
        const char* ver;
        const char* isD;
        const char* isI;
        int systemDrive;
        // Only boxes that ask use up an answer. The row with the unknown system drive needs one
        // for two boxes, because "Primary Drive" merely tells.
        std::vector<bool> answers;
        std::vector<std::string> titles;
        std::string status;
    };
    const std::string downgrade = "Downgrade firmware";
    // A destructive release is refused unless the drive is known not to be the system drive. With
    // -1 the user may confirm the first warning and is still turned away; with 0 the destructive
    // question is asked.
    for (const Case& c : {
             Case{"downgrade declined", "2.05", "0", "0", 0, {false}, {downgrade}, "Update was cancelled."},
             Case{"same version declined", "2.06", "0", "0", 0, {false}, {"Update Not Needed"}, "Update was cancelled."},
             Case{"destructive on an unknown system drive", "2.07", "1", "0", -1, {true},
                  {"Update Firmware", "Primary Drive"}, "Update was cancelled."},
             Case{"destructive declined", "2.07", "1", "0", 0, {false}, {"Destructive Update"}, "Update was cancelled."},
             // Confirmed, it replaces the warning. The image check of a SandForce drive
             // clears the power cycle the confirmation asked for, and the drive is read
             // again instead.
             Case{"destructive accepted, another follows", "2.07", "1", "1", 0, {true}, {"Destructive Update"},
                  "Update completed successfully.\n\nAnother update is available after power cycle."},
             Case{"warning declined", "2.07", "0", "0", 0, {false}, {"Firmware Update"}, "Update was cancelled."},
         }) {
        SCOPED_TRACE(c.what);
        // Reloading puts the drive back on 2.06. Without it, the row after the accepted
        // destructive update would start from 2.07 and meet the same-version question.
        loadDrives(kSf2);
        offer(c.ver, c.isD, c.isI);
        user_ = opstest::ScriptedUser{};
        user_.answers.assign(c.answers.begin(), c.answers.end());
        kops::UpdateState s;
        EXPECT_EQ(runFlow(s, drive("/dev/sda", c.systemDrive), kops::TOOLS_NORMAL), c.status);
        EXPECT_EQ(user_.titles(), c.titles);
        // rfind with position 0 tests for a prefix. The drive may run the offered version only
        // when the status starts with "Update completed"; after a cancelled update it must still
        // be on 2.06.
        EXPECT_EQ(reportedRevision("/dev/sda"), c.status.rfind("Update completed", 0) == 0 ? c.ver : "2.06");
    }
    // The boxes' texts.
    user_ = opstest::ScriptedUser{};
    // The last row reloaded the drive and was declined, so it still runs 2.06 and an offer of 2.04
    // is a downgrade.
    user_.answers = {false};
    offer("2.04");
    kops::UpdateState s;
    runFlow(s, drive("/dev/sda"), kops::TOOLS_NORMAL);
    ASSERT_EQ(user_.boxes.size(), 1u);
    EXPECT_EQ(user_.boxes[0].text, "The firmware will be downgraded from current version 2.06 to version 2.04");
}

// Going on past the boot media options does not lift the ban on destructive updates: on a system
// drive the flow then stops with an error box that leaves no choice.
TEST_F(UpdateFlow, PrimaryDriveBoxTexts) {
    offer("2.07", "1");
    user_.answers = {true};
    kops::UpdateState s;
    runFlow(s, drive("/dev/sda", 1), kops::TOOLS_NORMAL);  // a system drive asks the boot media options first
    ASSERT_EQ(user_.boxes.size(), 2u);
    EXPECT_EQ(user_.boxes[0].kind, "boot");
    EXPECT_EQ(user_.boxes[1].kind, "tell");
    EXPECT_EQ(user_.boxes[1].title, "Primary Drive");
    EXPECT_EQ(user_.boxes[1].text, "ERROR: Cannot perform this operation on primary drive.");
    EXPECT_EQ(user_.boxes[1].informative, "Please boot from another drive and try again.");
}

// Test mode asks no warning of its own; the test server's content is unsigned, and
// that is said in the warning box, which then is asked.
TEST_F(UpdateFlow, TestModeTakesTheFolderWithoutAskingTheServer) {
    writeImage("firmware/qa/2B0206KRV", ImageKind::SandForce2, "2.07", kSf2Size);
    user_.textAnswer = "qa";
    kops::UpdateState s;
    EXPECT_EQ(runFlow(s, drive("/dev/sda"), kops::TOOLS_TEST), kSuccess);
    ASSERT_EQ(user_.boxes.size(), 2u);
    EXPECT_EQ(user_.boxes[0].kind, "text");
    EXPECT_EQ(user_.boxes[0].title, "Test mode");
    EXPECT_EQ(user_.boxes[0].text, "Please enter path:");
    EXPECT_EQ(user_.boxes[1].title, "Firmware Update");
    EXPECT_EQ(user_.boxes[1].informative, std::string(kLibNetUnsignedWarning) + "\nAre you sure you want to do this?");
    EXPECT_EQ(targets(requests()), (std::vector<std::string>{"/firmware/tools.xml", "/firmware/qa/2B0206KRV"}));
    EXPECT_EQ(reportedRevision("/dev/sda"), "2.07");

    // After the download the file's revision is compared: an older image asks.
    writeImage("firmware/old/2B0206KRV", ImageKind::SandForce2, "2.06", kSf2Size);
    user_ = opstest::ScriptedUser{};
    user_.textAnswer = "old";
    user_.answers = {true, false};
    kops::UpdateState s2;
    EXPECT_EQ(runFlow(s2, drive("/dev/sda"), kops::TOOLS_TEST), "Update was cancelled.");
    EXPECT_EQ(user_.titles(), (std::vector<std::string>{"Test mode", "Firmware Update", "Downgrade firmware"}));

    for (bool cancelled : {true, false}) {  // cancelled, or an empty path: a quiet end
        user_ = opstest::ScriptedUser{};
        user_.textCancelled = cancelled;
        user_.textAnswer = "";
        kops::UpdateState s3;
        EXPECT_EQ(runFlow(s3, drive("/dev/sda"), kops::TOOLS_TEST), "(quiet)");
    }
}

// A package is searched by entry name, so a valid image under another identifier counts as not
// found.
TEST_F(UpdateFlow, PackageModeReadsTheEntryNamedAfterTheConfigurationIdentifier) {
    std::vector<uint8_t> image;
    kfwimage::ImageSpec spec;
    spec.kind = ImageKind::SandForce2;
    spec.revision = "2.07";
    spec.size = kSf2Size;
    ASSERT_TRUE(kfwimage::writeImage(spec, &image, nullptr));
    const std::string good = localPath("good.pkg"), other = localPath("other.pkg");
    // Both packages hold the same bytes and differ only in the entry name. The failure with the
    // second one can therefore come only from the name.
    ASSERT_EQ(writeFirmwarePackage(image.data(), static_cast<int>(image.size()), "2B0206KRV", good.c_str()), 0);
    ASSERT_EQ(writeFirmwarePackage(image.data(), static_cast<int>(image.size()), "1A0103KRV", other.c_str()), 0);

    user_.fileAnswer = other;
    kops::UpdateState s;
    // The package stays readable and the image intact, so the user gets the specific text for
    // status 3 instead of "Undefined Error".
    EXPECT_EQ(runFlow(s, drive("/dev/sda"), kops::TOOLS_PACKAGE), "Firmware/BIOS update not found in package");
    ASSERT_GE(user_.boxes.size(), 1u);
    EXPECT_EQ(user_.boxes[0].title, "Please select a package");
    EXPECT_EQ(user_.boxes[0].text, "Packages (*.pkg);;All files (*.*)");
    // The log line cuts the model to 20 characters, which is why "KRV SSD Vireo II 240GB" ends in
    // "240" here.
    EXPECT_TRUE(olog::has(0, "Download error 3. Update type 1. \nDevice info: KRV SSD Vireo II 240 2B0206KRV " +
                                 std::string(8, ' ') + "\n"))
        << olog::joined();

    user_ = opstest::ScriptedUser{};
    user_.fileAnswer = good;
    kops::UpdateState s2;
    EXPECT_EQ(runFlow(s2, drive("/dev/sda"), kops::TOOLS_PACKAGE), kSuccess);
    EXPECT_EQ(reportedRevision("/dev/sda"), "2.07");
    // No network use but the tool version check.
    EXPECT_EQ(targets(requests()).back(), "/firmware/tools.xml");

    // The fresh user has no file answer, which counts as closing the file box.
    user_ = opstest::ScriptedUser{};
    kops::UpdateState s3;
    EXPECT_EQ(runFlow(s3, drive("/dev/sda"), kops::TOOLS_PACKAGE), "(quiet)");  // no file chosen
}

// Raw mode takes the file as it is, with no lookup by the drive's identifier. Each kind of
// unreadable path must end in the same file error.
TEST_F(UpdateFlow, RawModeReadsTheWholeFileAndAnUnreadableOneIsAFileError) {
    // 100 bytes short of 250 sectors: 127900 bytes have to grow to 128000 before the drive can
    // take them in whole sectors.
    writeImage("raw.bin", ImageKind::SandForce2, "2.07", kSf2Size - 100);  // padded before the install
    // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing
    // does here, so a flow that simply opened the path would hang instead of failing.
    ASSERT_EQ(mkfifo(localPath("fifo").c_str(), 0600), 0);
    for (const char* file : {"missing.bin", "fifo", "firmware"}) {  // a FIFO or a folder is not read
        SCOPED_TRACE(file);
        user_ = opstest::ScriptedUser{};
        user_.fileAnswer = localPath(file);
        kops::UpdateState s;
        EXPECT_EQ(runFlow(s, drive("/dev/sda"), kops::TOOLS_RAW), "File I/O Error");
        // The warning comes before the file is read, so the user confirms it first and sees the
        // error afterwards.
        EXPECT_EQ(user_.titles(), (std::vector<std::string>{"Please select a raw file", "Firmware Update"}));
        EXPECT_EQ(user_.boxes[0].text, "All files (*.*)");
    }
    user_ = opstest::ScriptedUser{};
    user_.fileAnswer = localPath("raw.bin");
    kops::UpdateState s;
    EXPECT_EQ(runFlow(s, drive("/dev/sda"), kops::TOOLS_RAW), kSuccess);
    EXPECT_EQ(reportedRevision("/dev/sda"), "2.07");
}

// The network library's text first, then where and why the transfer failed.
TEST_F(UpdateFlow, ServerFailuresSayTheNetworkLibrarysTextAndTheCause) {
    offer("2.07");
    ASSERT_EQ(LibNet_setOption(nullptr, Timeout, 1), 0);
    struct Case {
        const char* path;
        const char* fault;
        std::string status;  // the whole status line, or its start when tail is set
        std::string tail;
    };
    for (const Case& c :
         {Case{"/firmware/fum.php", "status:404", "No additional updates available: 127.0.0.1: HTTP status 404", ""},
          Case{"/firmware/fum.php", "status:500", "No additional updates available: 127.0.0.1: HTTP status 500", ""},
          Case{"/firmware/sf2_2.07/2B0206KRV", "status:404", "No additional updates available: 127.0.0.1: HTTP status 404", ""},
          Case{"/firmware/sf2_2.07/2B0206KRV", "truncate:1000", "Undefined Error: 127.0.0.1: transfer closed with ",
               " (curl error 18)"},
          Case{"/firmware/sf2_2.07/2B0206KRV", "delay:2500", "Connection timed out: 127.0.0.1: Operation timed out after ",
               " (curl error 28)"}}) {
        SCOPED_TRACE(std::string(c.path) + " " + c.fault);
        kserver::Fault f;
        ASSERT_TRUE(kserver::parseFault(c.fault, &f));
        server_->clearFaults();
        server_->setFault(c.path, f);
        user_ = opstest::ScriptedUser{};
        olog::clear();
        kops::UpdateState s;
        const std::string line = runFlow(s, drive("/dev/sda"), kops::TOOLS_NORMAL);
        if (c.tail.empty()) {
            EXPECT_EQ(line, c.status);
        } else {
            EXPECT_EQ(line.rfind(c.status, 0), 0u) << line;
            EXPECT_TRUE(line.size() > c.tail.size() && line.substr(line.size() - c.tail.size()) == c.tail) << line;
        }
        EXPECT_EQ(s.report.text, line);
        EXPECT_EQ(s.image, nullptr);
        EXPECT_EQ(reportedRevision("/dev/sda"), "2.06");
        EXPECT_EQ(olog::has(0, "Could not get latest fw info.\n"), std::string(c.path) == "/firmware/fum.php");
    }
}

// The final argument of runFlow makes the network start fail. The flow then tells the user and
// stops before any decision about the drive, and runFlow reports this as "(stopped)".
TEST_F(UpdateFlow, NetworkDownAtStart) {
    offer("2.07");
    kops::UpdateState s;
    EXPECT_EQ(runFlow(s, drive("/dev/sda"), kops::TOOLS_NORMAL, 2), "(stopped)");
    ASSERT_EQ(user_.boxes.size(), 1u);
    EXPECT_EQ(user_.boxes[0].kind, "tell");
    EXPECT_EQ(user_.boxes[0].title, "Update Firmware");
    EXPECT_EQ(user_.boxes[0].text, "ERROR: Network support could not be initialized.");
    EXPECT_EQ(user_.boxes[0].informative, "Please close and restart the program to try again.");
    // Even the tool version check, otherwise the first request, must not be tried.
    EXPECT_TRUE(requests().empty());

    // A download worker started without the network says so with its sentinel.
    kops::DownloadJob job;
    // The false passed to arm() makes the worker return without a transfer. It reports this with a
    // value of its own, which afterDownload turns into a text like any other failed download.
    job.arm(s, false, nullptr);
    const int rc = kops::runDownload(job, nullptr);
    EXPECT_EQ(rc, 0xD00D00);
    EXPECT_EQ(kops::afterDownload(s, drive("/dev/sda"), kops::TOOLS_NORMAL, rc, user_, nullptr).text,
              "Undefined Error");
    // An install worker run unarmed likewise.
    kops::InstallJob install;
    // A job that was never armed must not touch a drive. Its return value is shown as a plain
    // decimal number below: 0xB00B00 is 11 * 1048576 + 11 * 256 = 11537152.
    EXPECT_EQ(kops::runInstall(install, nullptr), 0xB00B00);
    EXPECT_EQ(kops::finishUpdate(s, drive("/dev/sda"), 0xB00B00, nullptr), "Update failed: error 11537152");
}

TEST_F(FlowTest, Qx2StatusesCountAsSuccessOnlyWhenTheDriveRunsTheImagesRevision) {
    loadDrives(R"([{"path": "/dev/sda", "family": "qx2", "firmware": "Q2.10", "vendorData": "auto"},
                   {"path": "/dev/sdb", "family": "qx3", "firmware": "Q3.0.4", "vendorData": "auto"}])");
    struct Case {
        const char* path;
        const char* before;  // the revision read just before the install
        const char* fileRevision;
        int status;
        std::string text;
    };
    // The drive runs Q2.10 (sda) and Q3.0.4 (sdb) now.
    for (const Case& c : {Case{"/dev/sda", "Q2.09", "Q2.10", STATUS_ATA_ERROR, kSuccess},  // the drive took it
                          // Re-flashing the revision it ran already proves nothing.
                          Case{"/dev/sda", "Q2.10", "Q2.10", STATUS_ATA_ERROR, "Error: Update rejected by device."},
                          Case{"/dev/sda", "", "Q2.10", STATUS_ATA_ERROR, "Error: Update rejected by device."},
                          Case{"/dev/sda", "Q2.09", "Q2.11", STATUS_ATA_ERROR, "Error: Update rejected by device."},
                          Case{"/dev/sda", "Q2.09", "Q2.11", 12, "Update failed: error 12"},
                          Case{"/dev/sda", "Q2.09", "Q2.10", -1, "Update was cancelled."},
                          Case{"/dev/sda", "Q2.09", "", STATUS_ATA_ERROR, "Error: Update rejected by device."},
                          Case{"/dev/sdb", "Q3.0.3", "Q3.0.4", STATUS_ATA_ERROR, "Error: Update rejected by device."},
                          Case{"/dev/sdb", "Q3.0.3", "Q3.0.4", STATUS_SCSI_CHECK_CONDITION,
                               "Error: Update rejected by device."}}) {
        SCOPED_TRACE(std::string(c.path) + " " + c.before + " " + c.fileRevision + " " + std::to_string(c.status));
        kops::UpdateState s;
        s.updateKind = kops::KIND_FIRMWARE;
        s.revisionBefore = c.before;
        std::snprintf(s.fileRevision, sizeof s.fileRevision, "%s", c.fileRevision);
        EXPECT_EQ(kops::finishUpdate(s, drive(c.path), c.status, nullptr), c.text);
        EXPECT_EQ(s.report.reason, c.text == kSuccess          ? kops::UpdateReason::Updated
                                   : c.status == -1            ? kops::UpdateReason::Cancelled
                                                               : kops::UpdateReason::InstallFailed);
    }
}

TEST_F(FlowTest, VerificationReadsTheDriveAgainUnlessItNeedsAPowerCycle) {
    loadDrives(R"([{"path": "/dev/sda", "family": "sf1", "firmware": "1.3.2", "sfConfigId": "1A0103KRV"}])");
    struct Case {
        const char* path;
        const char* fileRevision;
        bool powerCycle;
        std::string text;
    };
    for (const Case& c : {Case{"/dev/sda", "1.3.2", false, kSuccess},
                          Case{"/dev/sda", " 1.3.2", false, kSuccess},
                          Case{"/dev/sda", "1.3.3", false, "Update failed."},
                          Case{"/dev/sda", "1.3.3", true, "Update completed successfully.\nPlease power-cycle your drive.\n"},
                          Case{"/dev/sdz", "1.3.2", false, "Update verification failed. Error 28"}}) {
        SCOPED_TRACE(std::string(c.path) + " " + c.fileRevision);
        olog::clear();
        kops::DriveRecord d = drive("/dev/sda");
        d.devicePath = c.path;
        kops::UpdateState s;
        s.updateKind = kops::KIND_FIRMWARE;
        s.powerCycle = c.powerCycle;
        std::snprintf(s.fileRevision, sizeof s.fileRevision, "%s", c.fileRevision);
        EXPECT_EQ(kops::finishUpdate(s, d, 0, olog::capture), c.text);
        EXPECT_EQ(olog::has(3, "Miscompare: Drive: 1.3.2, File: 1.3.3\n"), c.text == "Update failed.");
    }
}

TEST_F(FlowTest, EveryFamilyUpdatesFromItsImage) {
    struct Case {
        const char* drive;
        ImageKind kind;
        const char* ver;
        size_t size;
        int mode;  // a QX2 drive's identifier is binary, which the server's catalog cannot name: Raw
        std::string status;
    };
    const std::string cycle = "Update completed successfully.\nPlease power-cycle your drive.\n";
    for (const Case& c : {
             Case{R"({"path": "/dev/sda", "family": "sf1", "firmware": "1.3.2", "sfConfigId": "1A0103KRV"})",
                  ImageKind::SandForce1, "1.3.3", 400 * 512, kops::TOOLS_NORMAL, kSuccess},
             Case{R"({"path": "/dev/sda", "family": "torrand1", "variant": 3, "firmware": "3.11", "torrandConfig": "E31A0"})",
                  ImageKind::Torrand1, "3.20", 600 * 512 - 3, kops::TOOLS_NORMAL, cycle},
             Case{R"({"path": "/dev/sda", "family": "torrand2", "variant": 1177471, "firmware": "1.05", "torrandConfig": "E42B1"})",
                  ImageKind::Torrand2, "1.06", 300 * 512, kops::TOOLS_NORMAL, cycle},
             Case{R"({"path": "/dev/sda", "family": "qx2", "firmware": "Q2.10", "vendorData": "auto"})", ImageKind::QX2,
                  "Q2.11", 96 * 512, kops::TOOLS_RAW, kSuccess},
             Case{R"({"path": "/dev/sda", "family": "qx3", "firmware": "Q3.0.4", "vendorString": "KRV_SSD_512G_QX3"})", ImageKind::QX3,
                  "Q3.0.5", 130 * 512 + 100, kops::TOOLS_NORMAL, cycle},
         }) {
        SCOPED_TRACE(kfwimage::kindName(c.kind));
        loadDrives(std::string("[") + c.drive + "]");
        const kops::DriveRecord d = drive("/dev/sda");
        ASSERT_NE(d.configId[0], '\0');
        user_ = opstest::ScriptedUser{};
        if (c.mode == kops::TOOLS_NORMAL) {
            const std::string dir = std::string("rel_") + c.ver;
            release(d.configId, c.ver, dir);
            writeImage("firmware/" + dir + "/" + d.configId, c.kind, c.ver, c.size);
        } else {
            writeImage("image.bin", c.kind, c.ver, c.size);
            user_.fileAnswer = localPath("image.bin");
        }
        kops::UpdateState s;
        EXPECT_EQ(runFlow(s, d, c.mode), c.status);
        EXPECT_EQ(reportedRevision("/dev/sda"), c.ver);
    }
}

TEST_F(FlowTest, TorrandImagesThatNeedTheSettleTimeAskTheDestructiveQuestion) {
    loadDrives(R"([{"path": "/dev/sda", "family": "torrand1", "variant": 3, "firmware": "3.11", "torrandConfig": "E31A0"}])");
    const kops::DriveRecord d = drive("/dev/sda");
    release(d.configId, "3.12", "t312");
    writeImage(std::string("firmware/t312/") + d.configId, ImageKind::Torrand1, "3.12", 600 * 512);
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        user_ = opstest::ScriptedUser{};
        user_.answers = {true, yes};
        opstest::progress::clear();
        kops::UpdateState s;
        EXPECT_EQ(runFlow(s, d, kops::TOOLS_NORMAL),
                  yes ? "Update completed successfully.\nPlease power-cycle your drive.\n" : "Update failed: error 28");
        EXPECT_EQ(user_.titles(), (std::vector<std::string>{"Firmware Update", "Destructive Update"}));
        EXPECT_EQ(s.updateKind, kops::KIND_FIRMWARE_SETTLE);
        EXPECT_EQ(reportedRevision("/dev/sda"), yes ? "3.12" : "3.11");
    }
}

TEST_F(FlowTest, TheSettleWaitReports121ValuesAfterTheDownloadEvenAFailedOne) {
    loadDrives(R"([{"path": "/dev/sda", "family": "qx3", "firmware": "Q3.0.4", "vendorData": "auto"}])");
    const kops::DriveRecord d = drive("/dev/sda");
    static int seconds = 0;
    for (bool valid : {true, false}) {
        SCOPED_TRACE(valid);
        kfwimage::ImageSpec spec;
        spec.kind = ImageKind::QX3;
        spec.revision = "Q3.0.5";
        spec.size = 64 * 512;
        spec.broken = !valid;
        std::vector<uint8_t> image;
        ASSERT_TRUE(kfwimage::writeImage(spec, &image, nullptr));
        kops::InstallJob job;
        std::snprintf(job.devicePath, sizeof job.devicePath, "/dev/sda");
        job.updateKind = kops::KIND_FIRMWARE_SETTLE;
        job.image = image.data();
        job.imageLength = static_cast<int>(image.size());
        job.vendorData = d.vendorData;
        job.armed = true;
        job.sleepOneSecond = [] { ++seconds; };
        seconds = 0;
        opstest::progress::clear();
        EXPECT_EQ(kops::runInstall(job, opstest::progress::capture), valid ? 0 : STATUS_ATA_ERROR);
        EXPECT_FALSE(job.armed);
        EXPECT_EQ(seconds, 121);
        const auto p = opstest::progress::values();
        ASSERT_GE(p.size(), 121u);
        for (int i = 0; i <= 120; ++i)
            EXPECT_FLOAT_EQ(p[p.size() - 121 + static_cast<size_t>(i)], static_cast<float>(i) / 120.0f * 100.0f);
    }
}

// The armed install owns the image: what happens to the state afterwards (a second
// download freeing its image, the state ending) cannot free the bytes being written.
TEST_F(FlowTest, AnArmedInstallKeepsItsImageWhenTheStateLetsGo) {
    loadDrives(R"([{"path": "/dev/sda", "family": "qx3", "firmware": "Q3.0.4", "vendorData": "auto"}])");
    kfwimage::ImageSpec spec;
    spec.kind = ImageKind::QX3;
    spec.revision = "Q3.0.5";
    spec.size = 64 * 512;
    std::vector<uint8_t> image;
    ASSERT_TRUE(kfwimage::writeImage(spec, &image, nullptr));
    kops::InstallJob job;
    {
        kops::UpdateState s;
        s.updateKind = kops::KIND_FIRMWARE;
        s.image = static_cast<uint8_t*>(std::malloc(image.size()));
        ASSERT_NE(s.image, nullptr);
        std::memcpy(s.image, image.data(), image.size());
        s.imageLength = static_cast<int>(image.size());
        job.arm(s, drive("/dev/sda"), nullptr);
        EXPECT_EQ(s.image, nullptr);
        s.freeImage();
    }  // the state is gone before the install runs
    EXPECT_EQ(kops::runInstall(job, nullptr), 0);
    EXPECT_EQ(job.image, nullptr);
    EXPECT_EQ(job.imageOwner, nullptr);
    EXPECT_EQ(reportedRevision("/dev/sda"), "Q3.0.5");
}

TEST_F(FlowTest, BootMediaFilesComeAfterTheImageInThirdsOfTheProgress) {
    loadDrives(R"([{"path": "/dev/sda", "family": "sf1", "firmware": "1.3.2", "sfConfigId": "1A0103KRV"}])");
    release("1A0103KRV", "1.3.3", "sf1");
    writeImage("firmware/sf1/1A0103KRV", ImageKind::SandForce1, "1.3.3", 400 * 512);
    write("bootmedia/Core.iso", std::string(300000, 'i'));
    write("bootmedia/flarn", std::string(200000, 'f'));
    // The steps see the downloaded files; these cannot build, so the branch ends as a
    // cancelled update.
    struct Steps : kops::InlineSteps {
        using InlineSteps::InlineSteps;
        bool startBootMedia(kops::UpdateDriver&, kops::UpdateState& state) override {
            coreIsoLength = state.bootMedia.coreIsoLength;
            updaterLength = state.bootMedia.updaterLength;
            return false;
        }
        int coreIsoLength = -1, updaterLength = -1;
    } steps(opstest::progress::capture);
    kops::UpdateState s;
    EXPECT_EQ(runFlow(s, drive("/dev/sda", 1), kops::TOOLS_NORMAL, 0, kops::KIND_FIRMWARE, &steps),
              "Update was cancelled.");
    EXPECT_EQ(user_.titles(), (std::vector<std::string>{""}));  // the boot media options, no warning
    EXPECT_EQ(targets(requests()),
              (std::vector<std::string>{"/firmware/tools.xml", "/firmware/fum.php", "/firmware/sf1/1A0103KRV",
                                        "/bootmedia/Core.iso", "/bootmedia/flarn"}));
    EXPECT_EQ(steps.coreIsoLength, 300000);
    EXPECT_EQ(steps.updaterLength, 200000);
    // The request ends with the flow, its files freed.
    EXPECT_EQ(s.target.bootMediaRequested, 0);
    EXPECT_EQ(s.bootMedia.coreIso, nullptr);
    EXPECT_EQ(reportedRevision("/dev/sda"), "1.3.2");  // a system drive is not written

    const auto p = opstest::progress::values();
    ASSERT_FALSE(p.empty());
    for (std::size_t i = 1; i < p.size(); ++i) EXPECT_GE(p[i], p[i - 1]) << i;
    EXPECT_FLOAT_EQ(p.back(), 100.0f);
    auto reached = [&](float v) {
        for (float x : p)
            if (x > v - 0.01f && x < v + 0.01f) return true;
        return false;
    };
    EXPECT_TRUE(reached(100.0f / 3)) << "the image ends at a third";
    EXPECT_TRUE(reached(200.0f / 3)) << "the live system image ends at two thirds";

    // The stage formula itself, without boot media files: one transfer is the whole.
    kops::DownloadJob job;
    EXPECT_FLOAT_EQ(job.overall(50.0f), 0.0f);  // idle
    job.stage = 1;
    EXPECT_FLOAT_EQ(job.overall(50.0f), 50.0f);
}

}  // namespace
