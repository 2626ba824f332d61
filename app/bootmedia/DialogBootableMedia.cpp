// Boot media options dialog.
#include "bootmedia/DialogBootableMedia.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include "ui_DialogBootableMedia.h"

// Turns the radio buttons, the path field and the drive list into kind_ and path_. The first
// constructor lists the drives and delegates to the second, which fills the combo box with the
// mount point as item data. A click on a radio button sets kind_ and then path_ through
// chosenPath, which reads kind_. accept asks chosenPath again, because typed text or another combo
// selection does not reach path_ by itself.
DialogBootableMedia::DialogBootableMedia(QWidget* parent)
    : DialogBootableMedia(parent, bootmedia::listRemovableDrives()) {}

DialogBootableMedia::DialogBootableMedia(QWidget* parent, const std::vector<bootmedia::RemovableDrive>& drives)
    : QDialog(parent), ui(new Ui::DialogBootableMedia) {
    // setupUi also connects the on_..._clicked slots by object name, so a renamed widget or slot
    // loses its connection without a compile error.
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    for (const bootmedia::RemovableDrive& d : drives)
        ui->comboUSBs->addItem(QString::fromLocal8Bit(d.mountPoint) + QStringLiteral(" (") +
                                   QString::fromLocal8Bit(d.device) + QStringLiteral(")"),
                               QString::fromLocal8Bit(d.mountPoint));
    // setChecked does not emit clicked, so the slot does not run here; kind_ already starts at 0
    // to match.
    ui->radioISOFile->setChecked(true);
    ui->radioISOFile->setToolTip(tr("Select this option to create an ISO file that you can use to burn a CD"));
    ui->pushBtnBrowseISO->setToolTip(tr("Click to choose a path to save the ISO file to"));
    ui->radioUSBStick->setToolTip(tr("Select this option to create a bootable USB stick"));
    updateEnabledStates();
}

DialogBootableMedia::~DialogBootableMedia() = default;

void DialogBootableMedia::updateEnabledStates() {
    const bool iso = ui->radioISOFile->isChecked();
    ui->lineEdit->setEnabled(iso);
    ui->pushBtnBrowseISO->setEnabled(iso);
    ui->comboUSBs->setEnabled(!iso);
    // Without a removable drive the stick cannot be chosen at all, so kind_ stays 0.
    if (ui->comboUSBs->count() == 0) {
        ui->comboUSBs->setEnabled(false);
        ui->radioUSBStick->setEnabled(false);
    }
}

// The combo box shows "mount point (device)"; the path is the mount point.
QString DialogBootableMedia::chosenPath() const {
    return kind_ == 0 ? ui->lineEdit->text() : ui->comboUSBs->currentData().toString();
}

void DialogBootableMedia::on_pushBtnBrowseISO_clicked() {
    const QString file = QFileDialog::getSaveFileName(this, tr("Save ISO file as"), QString(),
                                                      tr("ISO files (*.iso);;All files (*.*)"));
    ui->lineEdit->setText(file);
    path_ = file;
}

void DialogBootableMedia::on_radioISOFile_clicked() {
    updateEnabledStates();
    kind_ = 0;
    path_ = chosenPath();
}

void DialogBootableMedia::on_radioUSBStick_clicked() {
    updateEnabledStates();
    kind_ = 1;
    path_ = chosenPath();
}

void DialogBootableMedia::accept() {
    path_ = chosenPath();
    if (path_.isEmpty()) {
        QMessageBox::warning(this, tr("No path specified"), tr("Please choose a file path"), QMessageBox::Ok);
        return;
    }
    QDialog::accept();
}
