// The Security pane's controller.
#include "security/SecurityController.h"

#include <QWidget>

#include "DriveBusyBox.h"
#include "log/LogWriter.h"
#include "ops/erase.h"
#include "security/SecureEraseWorker.h"
#include "security/security_view.h"

// Runs the Security pane from its opening to the erase result. openView copies the drive and
// connects the view's confirmed request to doSecureErase, which starts a new worker. Progress and
// status come back as queued calls on the controller's thread, where SEComplete ends the erase.
// The pane may be closed meanwhile, so view updates test view_ first.
SecurityController::SecurityController() = default;

SecurityController::~SecurityController() {
    closeView();
    // The QPointer is null once the worker has deleted itself. Otherwise the thread is waited for,
    // because a running QThread must not be destroyed, and the delete also drops a pending
    // deleteLater.
    if (worker_) {
        worker_->disconnect(this);
        worker_->wait();
        delete worker_;
    }
}

void SecurityController::openView(QWidget* parent, const DeviceModel& drive) {
    closeView();
    drive_ = drive;
    view_ = new security_view(drive_.getSystemDrive(), parent);
    connect(view_, &security_view::startSecureErase, this, &SecurityController::doSecureErase);
    view_->setDriveLabel(tr("Drive ") + QString::number(drive_.getDriveIndex()) + " - " + drive_.getModelName());
    view_->show();
}

void SecurityController::closeView() {
    if (!view_) return;
    view_->hide();
    disconnect(view_, &security_view::startSecureErase, this, &SecurityController::doSecureErase);
    delete view_;
    view_ = nullptr;
}

void SecurityController::updateProgress(float percent) {
    if (view_) view_->setEraseProgress(percent);
}

void SecurityController::doSecureErase() {
    if (erasing_) return;  // one erase at a time
    erasing_ = true;
    auto* worker = new SecureEraseWorker(drive_.getDevicePath(), &drive_.getVendorData(), logCallback, &drive_.record());
    worker_ = worker;
    // The worker emits from its own thread: both arrive queued.
    connect(worker, &SecureEraseWorker::ProgressStatus, this, &SecurityController::updateProgress);
    connect(worker, &SecureEraseWorker::SEComplete, this, &SecurityController::SEComplete);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    emit threadStarted();
    worker->start();
}

void SecurityController::SEComplete(int status) {
    erasing_ = false;
    emit threadStopped();
    if (status == kops::kStatusDriveBusy) {
        // The worker emits SEComplete before finished, which triggers its deleteLater, so sender()
        // still finds the object holding the reason.
        const auto* worker = qobject_cast<const SecureEraseWorker*>(sender());
        if (view_) view_->showEraseResult(status);
        showDriveBusyBox(view_, worker ? worker->refusal : kops::eraseResultText(status));
        return;
    }
    // Comes before the view test, so the erase is concluded even when its pane has been closed.
    const kops::EraseOutcome o = kops::finishErase(status, drive_.record(), logCallback);
    if (!view_) return;
    view_->showEraseResult(o.status);
    if (o.powerCycle) view_->showPowerCycleNotice();
}
