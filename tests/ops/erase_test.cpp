// Secure erase: the questions asked before it by system-drive state and answers, the
// erase of simulated drives with its progress through the port, and the outcome of a
// status (text, power-cycle notice, failure lines).
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "ops/erase.h"
#include "ops_fixture.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"

namespace {

using kops::Notice;
using kops::Question;

// Covers secure erase in three stages: the questions that come first, the run on simulated drives,
// and the report built from a status. The class below stands at both ports of the flow: a test
// queues yes/no answers, the flow takes them from the front, and what it asked, told and reported
// is compared afterwards. The run tests swap the erase wait for an empty function before they load
// drives and put it back at the end. The outcome test needs no drive, just a record filled in by
// hand.
class Answers : public kops::EraseQuestions, public kops::EraseProgress {
public:
    bool ask(Question q) override {
        asked.push_back(q);
        // An empty queue means no, so a question the case did not foresee stops the flow instead
        // of approving an erase. It has already been recorded above and still shows up in the
        // comparison.
        if (answers.empty()) return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void tell(Notice n) override { told.push_back(n); }
    void progress(float percent) override { values.push_back(percent); }

    std::deque<bool> answers;
    std::vector<Question> asked;
    std::vector<Notice> told;
    std::vector<float> values;
};

TEST(EraseConfirmation, AsksByTheSystemDriveStateAndGoesOnOnlyOnYes) {
    struct Case {
        int systemDrive;
        std::deque<bool> answers;
        std::vector<Question> asked;
        bool told;
        bool erase;
    };
    // State 1 ends with the notice and no question, even with two yes answers waiting. State 0
    // asks once. State -1 puts EraseNotPrimary first, and a no there ends it before
    // EraseDestroyData; with {true, false} both are asked and the result is still false.
    const Case cases[] = {
        {1, {true, true}, {}, true, false},
        {0, {true}, {Question::EraseDestroyData}, false, true},
        {0, {false}, {Question::EraseDestroyData}, false, false},
        {-1, {false}, {Question::EraseNotPrimary}, false, false},
        {-1, {true, false}, {Question::EraseNotPrimary, Question::EraseDestroyData}, false, false},
        {-1, {true, true}, {Question::EraseNotPrimary, Question::EraseDestroyData}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "systemDrive " << c.systemDrive << ", answers " << c.answers.size());
        Answers ui;
        ui.answers = c.answers;
        EXPECT_EQ(kops::confirmErase(c.systemDrive, ui), c.erase);
        EXPECT_EQ(ui.asked, c.asked);
        EXPECT_EQ(ui.told, c.told ? std::vector<Notice>{Notice::ErasePrimaryDrive} : std::vector<Notice>{});
    }
}

class EraseRun : public opstest::FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        SSDInterface::setEraseWait([](unsigned) {});
    }
    void TearDown() override {
        // The hook is not tied to this object and would outlast the test, so it is reset here.
        SSDInterface::setEraseWait(nullptr);
        FlowTest::TearDown();
    }
};

TEST_F(EraseRun, ErasesWithItsProgressThroughThePortAndReportsTheStatus) {
    loadDrives(R"([
      {"path": "/dev/sda", "family": "qx2", "vendorData": "auto",
       "volumes": [{"path": "/dev/sda1", "fs": "ext4", "size": "200GB", "free": "100GB", "mount": "/mnt/quill"}]},
      {"path": "/dev/sdb", "family": "qx2", "vendorData": "auto", "security": {"supported": false}}
    ])");
    const VendorData vd = drive("/dev/sda").vendorData;
    // Reading the vendor data left its own entries in the trace. Clearing them makes front() the
    // first operation of the erase itself.
    sim_->clearTrace("/dev/sda");
    Answers ui;
    EXPECT_EQ(kops::runErase("/dev/sda", vd, ui, opstest::log::capture), 0);
    // The floats are compared exactly: 33.333336f is one step above the float nearest to 100/3, so
    // a different order of arithmetic can fail here.
    EXPECT_EQ(ui.values, (std::vector<float>{33.333336f, 66.66667f}));
    EXPECT_TRUE(sim_->driveState("/dev/sda").erased);
    const auto trace = sim_->trace("/dev/sda");
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front().op + " " + trace.front().target, "umount /mnt/quill");
    // The kernel refuses to re-read the partition table while a partition is in use, so the
    // unmount has to come before this last step.
    EXPECT_EQ(trace.back().op, "BLKRRPART");

    Answers refused;
    EXPECT_EQ(kops::runErase("/dev/sdb", drive("/dev/sdb").vendorData, refused, opstest::log::capture),
              STATUS_SECURITY_NOT_SUPPORTED);
    // The first third was reported before the refusal ended the run, and the second was not.
    EXPECT_EQ(refused.values, std::vector<float>{33.333336f});
    EXPECT_FALSE(sim_->driveState("/dev/sdb").erased);
}

TEST(EraseOutcome, TextNoticeAndFailureLinesByStatusAndFamily) {
    kops::DriveRecord drive;
    drive.modelName = "KRV SSD Quill 256GB                     ";
    drive.configId = "B2A10C05";
    drive.biosRevision = "A1B2";
    for (int family = 0; family <= 7; ++family) {
        SCOPED_TRACE(family);
        opstest::log::clear();
        drive.controllerFamily = family;
        const kops::EraseOutcome o = kops::finishErase(0, drive, opstest::log::capture);
        EXPECT_EQ(o.text, "Secure Erase Completed Successfully.");
        EXPECT_EQ(o.powerCycle, family == FAMILY_TORRAND1 || family == FAMILY_QX2);
        EXPECT_EQ(opstest::log::joined(), "");
    }
    struct Case {
        int status;
        const char* text;
    };
    for (const Case& c : {Case{34, "Error: Security is not supported on this device."},
                          Case{33, "Error: The drive is frozen.\nCould not perform secure erase."},
                          Case{32, "Error: The drive is locked.\nCould not perform secure erase."},
                          Case{36, "Secure Erase Failed."}, Case{28, "Secure Erase Failed."}}) {
        SCOPED_TRACE(c.status);
        opstest::log::clear();
        // This family asks for the power cycle on success, so the false below comes from the
        // status.
        drive.controllerFamily = FAMILY_QX2;
        const kops::EraseOutcome o = kops::finishErase(c.status, drive, opstest::log::capture);
        EXPECT_EQ(o.text, c.text);
        EXPECT_FALSE(o.powerCycle);
        EXPECT_TRUE(opstest::log::has(0, "Secure erase failure. Error: " + std::to_string(c.status) + "\n"));
        // The model name goes in padded with blanks and must come out trimmed, followed by two
        // spaces, the configuration id, five spaces and the BIOS revision.
        EXPECT_TRUE(opstest::log::has(0, "Device info: KRV SSD Quill 256GB  B2A10C05     A1B2\n"))
            << opstest::log::joined();
    }
}

}  // namespace
