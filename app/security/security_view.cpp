// The Security pane's view.
#include "security/security_view.h"

#include <QMessageBox>
#include <QShowEvent>

#include "ssdcore/SSDStatus.h"
#include "ui_security_view.h"

namespace {

// Modal, without parent, titled "Secure Erase"; returns the button pressed.
QMessageBox::StandardButton ask(const QString& text, const QString& informative, QMessageBox::Icon icon,
                                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton byDefault) {
    QMessageBox box(icon, security_view::tr("Secure Erase"), text, buttons);
    box.setInformativeText(informative);
    box.setDefaultButton(byDefault);
    // exec() blocks until the box is closed. Closing a Yes/No box with Escape counts as No.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

security_view::security_view(int systemDrive_, QWidget* parent)
    : QWidget(parent), systemDrive(systemDrive_), ui(new Ui::security_view) {
    ui->setupUi(this);
    hide();
    move(230, 220);
    // Only showPowerCycleNotice() brings this label back; a show event leaves it alone.
    ui->lbl_powercycle->hide();
}

security_view::~security_view() { delete ui; }

void security_view::setDriveLabel(const QString& text) { ui->ldrive->setText(text); }

QString security_view::eraseResultText(int status) {
    switch (status) {
    case STATUS_SUCCESS: return tr("Secure Erase Completed Successfully.");
    case STATUS_SECURITY_NOT_SUPPORTED: return tr("Error: Security is not supported on this device.");
    case STATUS_DRIVE_FROZEN: return tr("Error: The drive is frozen.\nCould not perform secure erase.");
    case STATUS_DRIVE_LOCKED: return tr("Error: The drive is locked.\nCould not perform secure erase.");
    // A status without a text of its own, such as a failed command, ends here; its number appears
    // in the controller's log.
    default: return tr("Secure Erase Failed.");
    }
}

void security_view::showEraseResult(int status) {
    // With the flag cleared, the next show event restores the erase button and replaces the result
    // text. Until then the button stays hidden.
    erasing = false;
    ui->SEProgressBar->hide();
    ui->ldesc1->setText(eraseResultText(status));
}

void security_view::showPowerCycleNotice() { ui->lbl_powercycle->show(); }

void security_view::setEraseProgress(float percent) { ui->SEProgressBar->setValue(static_cast<int>(percent)); }

// No connect() names this slot: setupUi() links it to btn_Security's clicked signal by its name,
// so renaming either one silently breaks the button.
void security_view::on_btn_Security_clicked() {
    if (systemDrive == 1) {
        ask(tr("ERROR: Cannot perform this operation on primary drive."),
            tr("Please boot from another drive and try again."), QMessageBox::Critical, QMessageBox::Ok,
            QMessageBox::Ok);
        return;
    }
    // Not knowing whether this is the system drive adds one question before the usual one. Both
    // have No as the default, so pressing Enter alone erases nothing.
    if (systemDrive == -1 &&
        ask(tr("WARNING: Please make sure this is not your primary drive before continuing."),
            tr("Are you sure this is NOT your primary drive?"), QMessageBox::Warning,
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::No)
        return;
    if (ask(tr("WARNING: This will destroy all data on the drive."), tr("Are you sure you want to do this?"),
            QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // Set before the signal goes out, so that a show event from here on keeps the progress
    // display.
    erasing = true;
    ui->btn_Security->hide();
    ui->ldesc1->setText(tr("Performing Secure Erase..."));
    ui->lsecure->hide();
    ui->SEProgressBar->setValue(0);
    ui->SEProgressBar->show();
    emit startSecureErase();
}

void security_view::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (erasing) return;
    ui->btn_Security->show();
    ui->ldesc1->setText(tr("Wipe your drive clean"));
    ui->lsecure->show();
    ui->SEProgressBar->hide();
}
