// The Details pane's controller.
#include "details/DetailsController.h"

#include <QMessageBox>
#include <QWidget>

#include "app/details/IdentifyReport.h"
#include "details/ReportWindow.h"
#include "details/details_view.h"
#include "log/LogWriter.h"
#include "ops/health.h"
#include "ops/smart.h"

// Runs the Details pane: it owns the view while the pane is open and answers the view's two
// signals by building a text and opening a report window. openView stores the drive before it
// connects the signals, and both slots work from that stored copy, so they never ask the view
// which drive is meant. closeView undoes openView and also runs from the destructor.
DetailsController::DetailsController() = default;

DetailsController::~DetailsController() { closeView(); }

void DetailsController::openView(QWidget* parent, const DeviceModel& drive) {
    // Opening again replaces the earlier view, so there is never more than one connected.
    closeView();
    drive_ = drive;
    parent_ = parent;
    view_ = new details_view(parent);
    view_->hide();
    view_->move(230, 220);
    connect(view_, &details_view::showIdentifyData, this, &DetailsController::showIdentifyInfo);
    connect(view_, &details_view::showSmartData, this, &DetailsController::showSmartInfo);
    view_->setDriveText(tr("Drive ") + QString::number(drive_.getDriveIndex()) + " - " + drive_.getModelName());
    view_->show();
}

void DetailsController::closeView() {
    if (!view_) return;
    view_->hide();
    disconnect(view_, &details_view::showIdentifyData, this, &DetailsController::showIdentifyInfo);
    disconnect(view_, &details_view::showSmartData, this, &DetailsController::showSmartInfo);
    delete view_;
    // The null pointer is what makes a second close, such as the destructor's, return at once.
    view_ = nullptr;
}

void DetailsController::showIdentifyInfo() {
    // The stored IDENTIFY data, as read when the drive list was built.
    QString text = QString::fromLatin1(buildIdentifyReport(drive_.getIdentifyData()).c_str());
    // The report's lines end in CR LF; the editor wants line feeds alone.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    openReportWindow(parent_, tr("Identify Data"), text);
}

void DetailsController::showSmartInfo() {
    kops::SmartRecord smart;
    if (kops::readSmart(drive_.getDevicePath(), drive_.getVendorData(), &smart, logCallback) != 0) {
        QMessageBox box(QMessageBox::NoIcon, tr(kops::kSmartTitle), tr(kops::kSmartReadFailed), QMessageBox::Ok,
                        parent_);
        box.exec();
        return;
    }
    // The rows that decide the health verdict are marked where the thresholds were read.
    const std::string text =
        kops::smartReportWithHealth(smart, drive_.record(), kops::assessHealth(smart, drive_.record().identifyData));
    openReportWindow(parent_, tr(kops::kSmartTitle), QString::fromLatin1(text.c_str()));
}
