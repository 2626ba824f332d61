// Update-flow tests: a scripted user who answers the flow's boxes and dialogs and
// records them, and a fixture with the support's update server on its temporary root
// and simulated drives installed as the machine.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ops/update_driver.h"
#include "server/lib/FirmwareImages.h"
#include "server/lib/UpdateServer.h"
#include "ssdcore/platform/sim/sim_machine.h"
#include "tests/support/log_capture.h"
#include "tests/support/update_server.h"

namespace opstest {

struct Box {
    std::string kind;  // "ask", "tell", "text", "file", "boot"
    std::string title, text, informative;
};

class ScriptedUser : public kops::UpdateUi {
public:
    bool ask(const kops::Asked& q) override;
    void tell(kops::Notice n) override;
    bool askText(const std::string& title, const std::string& label, std::string* text) override;
    bool chooseFile(const std::string& title, const std::string& filter, std::string* path) override;
    bool chooseBootMedia(int* kind, std::string* target) override;
    void setButtonsEnabled(bool enabled) override { buttonsEnabled = enabled; }

    std::vector<std::string> titles() const;

    std::vector<Box> boxes;
    std::vector<kops::Question> asked;  // the identifiers of the ask() boxes, in order
    std::deque<bool> answers;  // for ask(), in order; Yes once they run out
    std::string textAnswer;    // askText: the text, or cancelled when textCancelled
    bool textCancelled = false;
    std::string fileAnswer;  // chooseFile: the path (empty: none chosen)
    bool bootAccepted = true;
    std::string bootTarget = "/tmp/boot.iso";  // chooseBootMedia: the ISO path chosen
    bool buttonsEnabled = true;
};

// The support's log capture: every line logged since clear(), with its level.
namespace log {
inline constexpr auto& capture = ktest::captureLog;
inline void clear() { ktest::clearLog(); }
inline bool has(int level, const std::string& text) { return ktest::logged(level, text); }
inline std::string joined() { return ktest::logText(); }
}  // namespace log

// Progress values reported through the plain callback.
namespace progress {
inline constexpr auto& capture = ktest::captureProgress;
inline void clear() { ktest::clearProgress(); }
inline std::vector<float> values() { return ktest::progressValues(); }
}  // namespace progress

class FlowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Installs a simulated machine with these drives ("[...]" of the fleet format).
    void loadDrives(const std::string& drivesJson);
    // The flow's view of the drive at path, read as the drive list reads it (with the
    // bridge's version and BIOS revision for a drive behind one).
    kops::DriveRecord drive(const std::string& path, int systemDrive = 0);
    // The revision IDENTIFY reports now.
    std::string reportedRevision(const std::string& path);

    // Server content.
    void write(const std::string& rel, const std::string& data) const;
    void writeImage(const std::string& rel, kfwimage::ImageKind kind, const std::string& revision, size_t size,
                    const std::string& stampedModel = "") const;
    void release(const std::string& target, const std::string& ver, const std::string& dir, const char* isD = "0",
                 const char* isI = "0") const;
    std::vector<kserver::RequestRecord> requests() const { return server_->requests(); }
    std::string localPath(const std::string& rel) const { return root_ + "/" + rel; }

    // The whole flow through the update driver with its steps inline: the status line
    // at the end (the settle wait is skipped); the report is state.report.
    // kind: 1 a firmware update, 3 a BIOS update.
    // steps: the inline steps to run them with (null: plain ones).
    std::string runFlow(kops::UpdateState& state, const kops::DriveRecord& d, int mode, int netStatus = 0,
                        int kind = kops::KIND_FIRMWARE, kops::InlineSteps* steps = nullptr);

    ScriptedUser user_;
    ktest::TestServer test_;
    kserver::UpdateServer* server_ = nullptr;  // test_'s, once started
    ksim::SimMachine* sim_ = nullptr;
    std::string root_ = test_.root();
};

}  // namespace opstest
