// One driver for the update's steps: it runs the flow of ops/update_flow.h from the
// preparation through download, install and verification (or the boot media) to its
// report, the same way for every front end. What differs is only where the long steps
// run: the GUI starts its worker threads and calls back when they end; the command
// line and the tests run them inline (InlineSteps).
#pragma once

#include "ops/drive_lock.h"
#include "ops/journal.h"
#include "ops/update_flow.h"

namespace kops {

class UpdateDriver;

// How the flow ended, for the front end's closing of the pane or the command.
enum class UpdateEnd : int {
    Prepared,        // during the preparation (a box, a cancelled dialog, no bridge)
    DownloadFailed,  // the download or read gave no image; report.text is the result
    Finished,        // after the install, or a refusal or a No after the preparation
    BootMedia,       // the boot media were built, or failed to be
};

// The front end's part: start each long step, and say when the flow ended. A started
// step reports its result to the driver on the flow's thread (downloadDone,
// installDone, bootMediaDone), at once or later.
class UpdateSteps {
public:
    virtual ~UpdateSteps();
    virtual void startDownload(UpdateDriver& driver, DownloadJob& job) = 0;
    virtual void startInstall(UpdateDriver& driver, InstallJob& job) = 0;
    // The downloaded image and boot files are in the state. False when the build
    // cannot begin (the files cannot be written): the flow finishes as cancelled.
    virtual bool startBootMedia(UpdateDriver& driver, UpdateState& state) = 0;
    // A step's result reached the flow's thread (also a package or file read inline).
    virtual void stepReturned() {}
    virtual void ended(UpdateEnd how, const UpdateReport& report) = 0;
};

class UpdateDriver {
public:
    UpdateDriver(UpdateState& state, UpdateUi& ui, UpdateSteps& steps);

    // Starts an update of drive: kind KIND_FIRMWARE or KIND_BIOS_REQUESTED, in a tools
    // mode, with LibNet_init's status. Ignored while one runs. The drive's lock is held
    // from here to the end of the flow; when another operation holds it the flow ends
    // at once (UpdateReason::DriveBusy) with nothing asked or sent.
    void start(const DriveRecord& drive, int kind, int mode, int netStatus, LogCallback log);
    void downloadDone(int status);
    void installDone(int status);
    // The boot media step ended; statusLine is kops::finishBootMedia's (which logs a
    // failure).
    void bootMediaDone(bool built, const std::string& statusLine);
    // Forgets a flow whose step never reported back (its pane closed): frees the image
    // and the boot media request, without a report. No step may still be running.
    void abandon();

    bool running() const { return running_; }
    const UpdateReport& report() const { return state_.report; }
    const DriveRecord& drive() const { return drive_; }
    // A dry run: every step up to the install (or the boot media) runs, the image is
    // fetched and checked, and the flow ends there (UpdateReason::DryRun) with nothing
    // sent to the drive. Set before start().
    void setDryRun(bool on) { dryRun_ = on; }
    // The settle wait of a kind-2 install; null: a real second.
    void setSettleSleep(void (*sleepOneSecond)()) { settleSleep_ = sleepOneSecond; }

private:
    void follow(const Outcome& o);
    void endDryRun(const char* text);
    void end(UpdateEnd how);

    UpdateState& state_;
    UpdateUi& ui_;
    UpdateSteps& steps_;
    DriveRecord drive_;
    int mode_ = TOOLS_NORMAL;
    int netStatus_ = 0;
    LogCallback log_ = nullptr;
    bool running_ = false;
    void (*settleSleep_)() = nullptr;
    bool dryRun_ = false;
    DownloadJob download_;
    InstallJob install_;
    DriveLock lock_;
    JournalRecord journal_;  // the start sent, until its result is
};

// The steps run on the calling thread, one after the other, with progress reported to
// a plain callback. Boot media are not built here (a front end that builds them
// overrides startBootMedia).
class InlineSteps : public UpdateSteps {
public:
    explicit InlineSteps(ProgressCallback progress = nullptr) : progress_(progress) {}
    void startDownload(UpdateDriver& driver, DownloadJob& job) override;
    void startInstall(UpdateDriver& driver, InstallJob& job) override;
    bool startBootMedia(UpdateDriver& driver, UpdateState& state) override;
    void ended(UpdateEnd how, const UpdateReport& report) override;

    UpdateEnd how = UpdateEnd::Prepared;  // how the last flow ended
    bool hasEnded = false;

protected:
    ProgressCallback progress_;
};

}  // namespace kops
