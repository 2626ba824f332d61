// The Details pane's controller.
#include "details/DetailsController.h"

#include <QMessageBox>
#include <QWidget>

#include "app/details/IdentifyReport.h"
#include "details/ReportWindow.h"
#include "details/details_view.h"
#include "log/LogWriter.h"
#include "ssdcore/SSDFormatSMART.h"
#include "ssdcore/SSDInterface.h"

DetailsController::DetailsController() = default;

DetailsController::~DetailsController() { closeView(); }

void DetailsController::openView(QWidget* parent, const DeviceModel& drive) {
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
    uint8_t data[SMART_PAGE_SIZE] = {}, thresholds[SMART_PAGE_SIZE] = {};
    const char* path = drive_.getDevicePath();
    const VendorData* vd = &drive_.getVendorData();
    int status = SSDInterface::smartReadAttributes(path, data, logCallback);
    if (status == 0 && SSDFormatSMART::isSandForce(vd, logCallback))
        status = SSDInterface::smartReadThresholds(path, thresholds, logCallback);
    if (status != 0) {
        QMessageBox box(QMessageBox::NoIcon, tr("SMART Data"), tr("Could not retrieve SMART data for this drive."),
                        QMessageBox::Ok, parent_);
        box.exec();
        return;
    }
    QString text = tr("SMART Data");
    text += "\n\nModel Number:\t" + drive_.getModelName();
    text += "\nSerial Number:\t" + drive_.getSerialNumber();
    text += "\nWWN:\t\t" + drive_.getWwn();
    text += "\n\n";
    text += QString::fromLatin1(formatSmartTable(vd, data, thresholds).c_str());
    openReportWindow(parent_, tr("SMART Data"), text);
}
