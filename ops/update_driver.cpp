// The update driver: the order of the flow's steps, once for every front end.
#include "ops/update_driver.h"

namespace kops {

// Runs one update at a time: follow() turns each Outcome into the flow's end or the start of the
// next long step, and that step's result comes back through downloadDone(), installDone() or
// bootMediaDone(). A flow that reports closes in end(), which lets go of the image and the drive's
// lock before telling the front end. Inline steps call back before their start call returns, so
// whatever a result needs must be set up first.
UpdateSteps::~UpdateSteps() = default;

UpdateDriver::UpdateDriver(UpdateState& state, UpdateUi& ui, UpdateSteps& steps)
    : state_(state), ui_(ui), steps_(steps) {}

void UpdateDriver::start(const DriveRecord& drive, int kind, int mode, int netStatus, LogCallback log) {
    if (running_) return;
    running_ = true;
    drive_ = drive;
    mode_ = mode;
    netStatus_ = netStatus;
    log_ = log;
    state_.updateKind = kind;
    state_.report = UpdateReport{};
    std::string refusal;
    if (!lockForOperation(lock_, drive_.devicePath, &refusal)) {
        state_.report.reason = UpdateReason::DriveBusy;
        state_.report.status = kStatusDriveBusy;
        state_.report.text = refusal;
        end(UpdateEnd::Prepared);
        return;
    }
    follow(prepareUpdate(state_, drive_, mode_, netStatus_, ui_, log_));
}

void UpdateDriver::follow(const Outcome& o) {
    switch (o.next) {
    case Next::Quiet:
    case Next::Stop:
        state_.report.text = o.text;
        end(UpdateEnd::Prepared);
        break;
    // No install ran here: a No to a question arrives as kStatusCancelled and takes the same path
    // to the report.
    case Next::Finish: installDone(o.status); break;
    // A package or raw file was already read during the preparation, so its status joins the flow
    // where a finished download would.
    case Next::DownloadDone: downloadDone(o.status); break;
    case Next::StartDownload:
        download_.arm(state_, netStatus_ == 0, log_);
        steps_.startDownload(*this, download_);
        break;
    case Next::Install:
        if (dryRun_) {
            endDryRun(kDryRunInstallText);
            break;
        }
        // Must precede startInstall: an inline install reaches installDone, which journals the
        // result against this record, before startInstall returns.
        journal_ = journalUpdateStart(state_, drive_, mode_, false);
        install_.arm(state_, drive_, log_);
        install_.sleepOneSecond = settleSleep_;
        steps_.startInstall(*this, install_);
        break;
    case Next::BootMedia:
        if (dryRun_) {
            endDryRun(kDryRunBootMediaText);
            break;
        }
        journal_ = journalUpdateStart(state_, drive_, mode_, true);
        if (!steps_.startBootMedia(*this, state_)) installDone(kStatusCancelled);
        break;
    }
}

void UpdateDriver::endDryRun(const char* text) {
    UpdateReport& r = state_.report;
    r.reason = UpdateReason::DryRun;
    r.status = 0;
    r.text = text;
    r.powerCycle = state_.powerCycle;
    r.anotherUpdate = r.anotherUpdate || state_.anotherUpdate;
    end(UpdateEnd::Finished);
}

void UpdateDriver::downloadDone(int status) {
    if (!running_) return;
    steps_.stepReturned();
    const Outcome o = afterDownload(state_, drive_, mode_, status, ui_, log_);
    // Caught before follow(), which would end the flow as Prepared instead of DownloadFailed.
    if (o.next == Next::Stop) {
        end(UpdateEnd::DownloadFailed);
        return;
    }
    follow(o);
}

void UpdateDriver::installDone(int status) {
    if (!running_) return;
    // Fills the report the journal then records; a status of 0 can still become VerifyFailed when
    // the drive's revision differs from the image's.
    finishUpdate(state_, drive_, status, log_);
    journalUpdateResult(&journal_, state_.report);
    end(UpdateEnd::Finished);
}

void UpdateDriver::bootMediaDone(bool built, const std::string& statusLine) {
    if (!running_) return;
    // Bypasses finishUpdate, which on status 0 may check the drive's revision, though nothing has
    // been installed yet.
    UpdateReport& r = state_.report;
    r.reason = built ? UpdateReason::BootMediaBuilt : UpdateReason::BootMediaFailed;
    r.status = built ? 0 : -1;
    r.text = statusLine;
    journalUpdateResult(&journal_, r);
    end(UpdateEnd::BootMedia);
}

void UpdateDriver::abandon() {
    journal_ = JournalRecord{};
    state_.freeImage();
    state_.resetBootMedia();
    lock_.release();
    running_ = false;
}

void UpdateDriver::end(UpdateEnd how) {
    // Whatever ended the flow, the image and a boot media request go with it.
    state_.freeImage();
    state_.resetBootMedia();
    lock_.release();
    running_ = false;
    // Comes last, with running_ already false, so that the front end can call start() from inside
    // ended().
    steps_.ended(how, state_.report);
}

void InlineSteps::startDownload(UpdateDriver& driver, DownloadJob& job) { driver.downloadDone(runDownload(job, progress_)); }

void InlineSteps::startInstall(UpdateDriver& driver, InstallJob& job) { driver.installDone(runInstall(job, progress_)); }

bool InlineSteps::startBootMedia(UpdateDriver&, UpdateState&) { return false; }

void InlineSteps::ended(UpdateEnd h, const UpdateReport&) {
    how = h;
    hasEnded = true;
}

}  // namespace kops
