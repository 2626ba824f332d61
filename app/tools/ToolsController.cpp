// The Tools pane's controller: pane lifecycle, the firmware update's boxes, dialogs,
// workers and status lines around the Qt-free update driver.
#include "tools/ToolsController.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QWidget>

#include "DriveBusyBox.h"
#include "log/LogWriter.h"
#include "ops/boot_media.h"
#include "ops/update_driver.h"
#include "ops/supercap.h"
#include "ops/trim.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/family/family_traits.h"
#include "bootmedia/BootMediaWorker.h"
#include "bootmedia/DialogBootableMedia.h"
#include "tools/DownloadWorker.h"
#include "tools/TrimWorker.h"
#include "tools/UpdateWorker.h"
#include "tools/tools_view.h"

namespace {

// For logging directly from the controller: logCallback itself is null until the first setLogging,
// and openView calls the result without a test.
LogCallback logTo() { return klog::orSilent(logCallback); }

}  // namespace

// The flow's questions, asked with the view's boxes and the toolkit's dialogs.
class ToolsController::Questions : public kops::UpdateUi {
public:
    explicit Questions(ToolsController* c) : c_(c) {}

    // Without a view the answer is no, so a flow whose pane has gone cannot be confirmed.
    bool ask(const kops::Asked& q) override {
        const kops::MessageText m = kops::questionText(q);
        return c_->view_ && c_->view_->askYesNo(tr(m.title), tr(m.text), tr(m.informative));
    }
    void tell(kops::Notice n) override {
        const kops::MessageText m = kops::noticeText(n);
        if (c_->view_) c_->view_->showMessage(tr(m.title), tr(m.text), tr(m.informative));
    }
    // On cancel *out is overwritten with an empty string, so the return value, not the text, tells
    // a cancelled dialog from an empty entry.
    bool askText(const std::string& title, const std::string& label, std::string* out) override {
        bool ok = false;
        const QString value = QInputDialog::getText(c_->view_, tr(title), tr(label), QLineEdit::Normal, QString(), &ok);
        *out = value.toStdString();
        return ok;
    }
    // encodeName gives the path in the file system's 8-bit encoding, the form that file calls
    // take. A cancelled dialog yields an empty path and false.
    bool chooseFile(const std::string& title, const std::string& filter, std::string* path) override {
        const QString file = QFileDialog::getOpenFileName(c_->view_, tr(title), QString(), tr(filter), nullptr,
                                                          QFileDialog::DontUseNativeDialog);
        *path = QFile::encodeName(file).toStdString();
        return !file.isEmpty();
    }
    bool chooseBootMedia(int* kind, std::string* target) override { return c_->chooseBootMedia(kind, target); }
    void setButtonsEnabled(bool enabled) override {
        if (c_->view_) c_->view_->setButtonsEnabled(enabled);
    }

private:
    // The flow's texts are the pane's user-visible texts.
    static QString tr(const std::string& s) { return ToolsController::tr(s.c_str()); }

    ToolsController* c_;
};

// The flow's long steps on the pane's workers; their completion slots hand the results
// back to the driver.
class ToolsController::Steps : public kops::UpdateSteps {
public:
    explicit Steps(ToolsController* c) : c_(c) {}

    void startDownload(kops::UpdateDriver&, kops::DownloadJob& job) override { c_->startDownload(job); }
    void startInstall(kops::UpdateDriver&, kops::InstallJob& job) override { c_->startInstall(job); }
    bool startBootMedia(kops::UpdateDriver&, kops::UpdateState&) override { return c_->buildBootMedia(); }
    // DownloadDone and FWUpdateDone emit no threadStopped while the flow is running; this call
    // lets the driver have it emitted.
    void stepReturned() override { emit c_->threadStopped(); }
    void ended(kops::UpdateEnd how, const kops::UpdateReport& report) override { c_->updateEnded(how, report); }

private:
    ToolsController* c_;
};

// Members are initialised in the order the class declares them, not the order listed here. The
// driver's initialiser dereferences questions_ and steps_, so both must be declared before
// driver_.
ToolsController::ToolsController()
    : questions_(std::make_unique<Questions>(this)),
      steps_(std::make_unique<Steps>(this)),
      driver_(std::make_unique<kops::UpdateDriver>(op_, *questions_, *steps_)),
      downloadWorker_(new DownloadWorker(this)),
      updateWorker_(new UpdateWorker(this)),
      trimWorker_(new TrimWorker(this)),
      bootMediaWorker_(new BootMediaWorker(this)) {}

ToolsController::~ToolsController() {
    // Closing first cuts the workers' connections to this object. If the pane is already closed,
    // the earlier closeView has done so.
    closeView();
    // The running download or install works on the driver's job, which goes first.
    downloadWorker_->wait();
    // wait() returns at once for a worker that is not running.
    updateWorker_->wait();
    // The workers are children: they are deleted with the controller, each waiting
    // for its thread first.
}

QWidget* ToolsController::view() const { return view_; }

// The workers outlive the views, so their signals are connected on each opening and cut on each
// closing. Without the leading closeView, a second opening would connect them again and deliver
// every result twice.
void ToolsController::openView(QWidget* parent, const DeviceModel& drive, toolsMode_t mode, int netInitStatus) {
    closeView();
    parent_ = parent;
    netStatus_ = netInitStatus;
    drive_ = drive;
    mode_ = mode;
    // Clears the revision left by an earlier flow, which may have been for another drive.
    std::memset(op_.fileRevision, 0, sizeof op_.fileRevision);
    // A flow whose pane was closed under it never got its worker's result.
    if (!downloadWorker_->isRunning() && !updateWorker_->isRunning() && !bootMediaWorker_->isRunning())
        driver_->abandon();

    view_ = new tools_view(parent);
    connect(view_, &tools_view::doFWUpdate, this, &ToolsController::prepareFWUpdate);
    connect(view_, &tools_view::doBIOSUpdate, this, &ToolsController::prepareBIOSUpdate);
    connect(view_, &tools_view::doSupercapTest, this, &ToolsController::prepareSupercapTest);
    connect(view_, &tools_view::doTRIM, this, &ToolsController::prepareTRIM);
    connect(view_, &tools_view::doBootMedia, this, &ToolsController::prepareBootMedia);
    // The workers emit from their own threads, while these slots touch widgets. Queuing runs the
    // slots from the event loop of the controller's thread, after the function now running there
    // has returned to it.
    const auto queued = Qt::QueuedConnection;
    connect(downloadWorker_, &DownloadWorker::ProgressStatus, this, &ToolsController::updateProgress, queued);
    connect(updateWorker_, &UpdateWorker::ProgressStatus, this, &ToolsController::updateProgress, queued);
    connect(trimWorker_, &TrimWorker::ProgressStatus, this, &ToolsController::updateProgress, queued);
    connect(bootMediaWorker_, &BootMediaWorker::ProgressStatus, this, &ToolsController::updateProgress, queued);
    connect(downloadWorker_, &DownloadWorker::DLComplete, this, &ToolsController::DownloadDone, queued);
    connect(updateWorker_, &UpdateWorker::UpdateComplete, this, &ToolsController::FWUpdateDone, queued);
    connect(trimWorker_, &TrimWorker::TRIMComplete, this, &ToolsController::TRIMDone, queued);
    connect(bootMediaWorker_, &BootMediaWorker::BootMediaComplete, this, &ToolsController::BootMediaDone, queued);

    view_->showSupercapRow(drive_.isSarvenalDrive());
    updateTrimButton();
    // Without a bridge there is no BIOS row, and the supercap row moves up into its place.
    if (drive_.getHasBridge()) {
        view_->showBIOSRow(true);
    } else {
        view_->showBIOSRow(false);
        view_->moveSupercapRowUp();
    }
    view_->setDriveName(tr("Drive ") + QString::number(drive_.getDriveIndex()) + QStringLiteral(" - ") +
                        drive_.getModelName());
    view_->show();
    view_->showBootRow(kops::bootMediaOffer(drive_.record(), op_.updateKind) == kops::BootMediaOffer::Offered);
    // A failed network start does not keep the pane from opening; the same status goes to the
    // driver when a flow starts.
    if (netStatus_ != 0) logTo()(0, "Network error: %d\n", netStatus_);
}

// Does not stop a running worker: it works on, but what it emits from here on reaches nobody. The
// flow left behind is abandoned by a later openView, once the download, update and boot media
// threads are idle.
void ToolsController::closeView() {
    if (!view_) return;
    for (QObject* w : std::initializer_list<QObject*>{downloadWorker_, updateWorker_, trimWorker_, bootMediaWorker_})
        disconnect(w, nullptr, this, nullptr);
    view_->hide();
    disconnect(view_, nullptr, this, nullptr);
    delete view_;
    view_ = nullptr;
}

// The driver receives the mode as a value when a flow starts, so a change here reaches it with the
// next start, while resultText uses it at once.
void ToolsController::toolsModeChanged(toolsMode_t newMode) { mode_ = newMode; }

QString ToolsController::resultText(int status) const {
    return tr(kops::resultText(static_cast<int>(mode_), status).c_str());
}

// Must follow each setButtonsEnabled(true), which knows nothing of the drive's TRIM support.
void ToolsController::updateTrimButton() {
    if (!view_) return;
    const kops::TrimSupport trim = kops::checkTrimSupport(drive_.getDevicePath(), logCallback);
    // Drives outside this family get the button whatever the check says. Within it both conditions
    // must hold: with trim.supported false the button is off even if isAfterWindows7() is true.
    view_->setTrimEnabled(!drive_.isPcieBridgeFamily1() || (trim.supported && isAfterWindows7()));
}

// The driver's flag covers stretches of a flow in which no worker runs; the thread checks cover a
// worker still going after its pane was closed or its flow abandoned.
bool ToolsController::busy() const {
    return driver_->running() || downloadWorker_->isRunning() || updateWorker_->isRunning() ||
           trimWorker_->isRunning() || bootMediaWorker_->isRunning();
}

void ToolsController::prepareFWUpdate() { prepareUpdate(kops::KIND_FIRMWARE); }

// Starts the same flow as the firmware button, with the same kind. The boot media part is reached
// when the driver calls Steps::startBootMedia.
void ToolsController::prepareBootMedia() { prepareUpdate(kops::KIND_FIRMWARE); }

// The BIOS update is the update flow with the bridge as its target.
void ToolsController::prepareBIOSUpdate() { prepareUpdate(kops::KIND_BIOS_REQUESTED); }

// The test blocks the GUI thread until the drive has measured its capacitor.
void ToolsController::prepareSupercapTest() {
    // Runs on the calling thread, so there is no worker, no progress bar and no
    // threadStarted/threadStopped pair.
    if (!view_ || busy()) return;
    view_->setButtonsEnabled(false);
    const kops::SupercapOutcome o = kops::runSupercapTest(drive_.record(), logCallback);
    view_->setStatusText(tr(o.text.c_str()));
    view_->showStatus(true);
    view_->setButtonsEnabled(true);
    updateTrimButton();
    if (o.result == kops::SupercapResult::Busy) showDriveBusyBox(view_, o.text);
}

void ToolsController::prepareTRIM() {
    if (!view_ || busy()) return;
    // snprintf cuts a path that is too long and still terminates it. The worker's fields may be
    // written here because busy() has ruled out a running thread; they must be set before start().
    std::snprintf(trimWorker_->devicePath, sizeof trimWorker_->devicePath, "%s", drive_.getDevicePath());
    trimWorker_->drive = drive_.record();
    trimWorker_->log = logCallback;
    view_->showProgressBar(true);
    view_->setButtonsEnabled(false);
    view_->setStatusText(tr(kops::kTrimRunning));
    view_->showStatus(true);
    emit threadStarted();
    trimWorker_->start(QThread::InheritPriority);
}

void ToolsController::TRIMDone(int status) {
    emit threadStopped();
    kops::TrimResult result;
    result.status = status;
    result.refusal = trimWorker_->refusal;
    // Done before the view test, so the TRIM is concluded even if the pane has gone. Disconnecting
    // does not withdraw a call already queued, so this slot can still run after closeView.
    const QString text = tr(kops::finishTrim(result, drive_.record(), logCallback).c_str());
    if (!view_) return;
    // prepareTRIM shows the bar without resetting it, so it is emptied here before it is hidden.
    updateProgress(0);
    view_->showProgressBar(false);
    view_->showStatus(true);
    view_->setStatusText(text);
    view_->setButtonsEnabled(true);
    // The TRIM button keeps the state the drive's TRIM support gives it.
    updateTrimButton();
    // The box comes last, when the pane is already back in its idle state.
    if (status == kops::kStatusDriveBusy) showDriveBusyBox(view_, result.refusal);
}


// From start() on, control passes through callbacks: the driver asks through Questions and
// launches its long steps through Steps. DownloadDone, FWUpdateDone and BootMediaDone hand the
// results back to it, and updateEnded settles the pane.
void ToolsController::prepareUpdate(int kind) {
    if (!view_ || busy()) return;
    // startDownload reads this kind for its status line, so it must be stored before the driver
    // starts.
    op_.updateKind = kind;
    driver_->setSettleSleep(settleSleep_);
    driver_->start(drive_.record(), kind, static_cast<int>(mode_), netStatus_, logCallback);
}

void ToolsController::startDownload(kops::DownloadJob& job) {
    // The worker keeps a pointer to the job, not a copy, so the job must stay alive until the
    // thread ends; the destructor waits for that reason.
    downloadWorker_->setJob(&job);
    view_->showProgressBar(true);
    view_->setButtonsEnabled(false);
    // A BIOS kind reads "Downloading BIOS...", any other kind "Downloading Firmware...".
    view_->setStatusText(tr("Downloading ") + (kops::isBiosKind(op_.updateKind) ? tr("BIOS...") : tr("Firmware...")));
    view_->showStatus(true);
    emit threadStarted();
    downloadWorker_->start(QThread::InheritPriority);
}

void ToolsController::DownloadDone(int status) {
    // With the pane closed or the flow abandoned, the result is dropped, but threadStopped must
    // still answer the threadStarted of startDownload.
    if (!view_ || !driver_->running()) {
        emit threadStopped();
        return;
    }
    driver_->downloadDone(status);
}

// The pane after the flow, by how it ended.
void ToolsController::updateEnded(kops::UpdateEnd how, const kops::UpdateReport& report) {
    const QString text = tr(report.text.c_str());
    switch (how) {
    case kops::UpdateEnd::Prepared:
        if (view_) {
            view_->setButtonsEnabled(true);
            // An empty text leaves the status line as it was.
            if (!text.isEmpty()) {
                view_->setStatusText(text);
                view_->showStatus(true);
            }
        }
        updateTrimButton();
        if (report.reason == kops::UpdateReason::DriveBusy) showDriveBusyBox(view_, report.text);
        break;
    case kops::UpdateEnd::DownloadFailed:
        updateProgress(0);
        if (view_) {
            view_->showProgressBar(false);
            view_->showStatus(true);
            view_->setStatusText(text);
            view_->setButtonsEnabled(true);
        }
        updateTrimButton();
        break;
    case kops::UpdateEnd::Finished:
        // FWUpdateDone leaves this signal to the driver's callbacks while a flow is running, so it
        // is emitted here.
        emit threadStopped();
        if (view_) view_->setButtonsEnabled(true);
        updateTrimButton();
        if (!view_) return;
        view_->showProgressBar(false);
        view_->showStatus(true);
        view_->setStatusText(text);
        break;
    case kops::UpdateEnd::BootMedia:
        // BootMediaDone said threadStopped.
        updateProgress(0);
        if (view_) {
            view_->showProgressBar(false);
            view_->showStatus(true);
            view_->setStatusText(text);
            view_->setButtonsEnabled(true);
        }
        updateTrimButton();
        break;
    }
}

// False means that preparation failed without a refusal, and leaves the ending to the driver. True
// means the step is dealt with: either the worker has been started, or a refusal has already been
// reported to the driver.
bool ToolsController::buildBootMedia() {
    if (!kops::prepareBootMedia(op_, drive_.record(), &bootJob_, logCallback)) {
        if (bootJob_.refusal.empty()) return false;
        // Another operation writes the stick: nothing was written to it.
        showDriveBusyBox(view_, bootJob_.refusal);
        // Calls the driver directly instead of going through the BootMediaDone slot: no
        // threadStarted was emitted on this path, so there must be no threadStopped.
        driver_->bootMediaDone(false, kops::finishBootMedia(bootJob_, false, drive_.record(), logCallback));
        return true;
    }
    bootMediaWorker_->setJob(bootJob_);
    bootMediaWorker_->log = logCallback;
    updateProgress(0);
    view_->showProgressBar(true);
    view_->setButtonsEnabled(false);
    view_->setStatusText(tr(kops::kBootMediaRunning));
    view_->showStatus(true);
    bootMediaWorker_->start(QThread::InheritPriority);
    // Emitting after start() keeps the order: BootMediaDone is queued and cannot run, nor emit
    // threadStopped, before this function has returned to the event loop.
    emit threadStarted();
    return true;
}

void ToolsController::BootMediaDone(bool status) {
    emit threadStopped();
    const std::string text = kops::finishBootMedia(bootJob_, status, drive_.record(), logCallback);
    driver_->bootMediaDone(status, text);
}

bool ToolsController::chooseBootMedia(int* kind, std::string* target) {
    DialogBootableMedia dialog(view_);
    // A cancelled dialog leaves *kind and *target as the caller set them.
    if (dialog.exec() != QDialog::Accepted) return false;
    *kind = dialog.kind();
    *target = QFile::encodeName(dialog.path()).toStdString();
    return true;
}

void ToolsController::startInstall(kops::InstallJob& job) {
    updateWorker_->setJob(&job);
    // The bar may still stand where the download left it, for example at 100, so it goes back to 0
    // before the install reports.
    updateProgress(0);
    view_->showProgressBar(true);
    view_->setButtonsEnabled(false);
    view_->setStatusText(tr("Installing Update..."));
    updateWorker_->start(QThread::InheritPriority);
    emit threadStarted();
}

void ToolsController::FWUpdateDone(int status) {
    // Unlike DownloadDone this does not test the view: an install result reaches a running driver
    // even without a pane, and the Finished branch of updateEnded copes with a null view_.
    if (!driver_->running()) {
        emit threadStopped();
        return;
    }
    driver_->installDone(status);
}

void ToolsController::updateProgress(float percent) {
    if (view_) view_->updateProgress(static_cast<int>(percent));
}
