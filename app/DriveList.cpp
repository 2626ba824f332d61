// The Drives pane.
#include "DriveList.h"

#include <QKeyEvent>
#include <QListWidgetItem>
#include <QVariant>
#include <cstring>

#include "ui_DriveList.h"

// Shows the drives as list items that carry their DeviceModel in the user data. A selection change
// takes the model back out of the item, stores its path, fills the labels and then emits
// driveSelected; an empty selection only emits driveDeselected. The stored path outlives the
// list's contents, and the main window looks the selected drive up by it.
DriveList::DriveList(QWidget* parent) : QWidget(parent), ui(new Ui::DriveList) {
    qRegisterMetaType<DeviceModel>("DeviceModel");
    ui->setupUi(this);
    ui->lTitle->setText(QStringLiteral("Welcome to Kestrum"));
    std::memset(selectedDevicePath_, 0, sizeof selectedDevicePath_);
    move(235, 245);
    ui->packageListvalues->installEventFilter(this);
}

// Focus makes the first drive the list's current item without selecting it, so the
// first Up or Down would skip it: with nothing selected, that key selects the current
// drive instead.
bool DriveList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->packageListvalues && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        QListWidgetItem* current = ui->packageListvalues->currentItem();
        if ((key == Qt::Key_Down || key == Qt::Key_Up) && current &&
            ui->packageListvalues->selectedItems().isEmpty()) {
            // The item is already current, so this changes only the selection; returning true
            // keeps the list from also moving on to the next item.
            ui->packageListvalues->setCurrentItem(current, QItemSelectionModel::ClearAndSelect);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

DriveList::~DriveList() { delete ui; }

void DriveList::clearDrives() {
    for (QLabel* field : {ui->lcapdata, ui->lfirmdata, ui->lBIOSRevData, ui->lmodeldata, ui->lserialdata, ui->lwwndata})
        field->setText(QString());
    ui->packageListvalues->clear();
    for (QLabel* caption : {ui->lBIOSRev, ui->lcap, ui->lfirm, ui->lmodel, ui->lserial, ui->lwwn}) caption->hide();
}

void DriveList::addDrive(const DeviceModel& drive) {
    // The index is padded to two digits: 3 gives "Drive 03 - " and the model.
    auto* item = new QListWidgetItem(tr("Drive ") + QStringLiteral("%1").arg(drive.getDriveIndex(), 2, 10, QLatin1Char('0')) +
                                     QStringLiteral(" - ") + drive.getModelName());
    item->setData(Qt::UserRole, QVariant::fromValue(drive));
    ui->packageListvalues->addItem(item);
}

// Connected by its name in setupUi, so renaming the list widget or this slot would silently break
// the connection.
void DriveList::on_packageListvalues_itemSelectionChanged() {
    const QList<QListWidgetItem*> selected = ui->packageListvalues->selectedItems();
    if (selected.isEmpty()) {
        emit driveDeselected();
        return;
    }
    const DeviceModel a = selected.first()->data(Qt::UserRole).value<DeviceModel>();
    // Cuts a longer path to 31 characters and terminates it in every case.
    qstrncpy(selectedDevicePath_, a.getDevicePath(), sizeof selectedDevicePath_);

    ui->lmodeldata->setText(a.getModelName());
    ui->lserialdata->setText(a.getSerialNumber());
    ui->lfirmdata->setText(a.getFirmwareRevision());
    ui->lwwndata->setText(a.getWwn());
    ui->lcapdata->setText(a.getCapacity());
    if (a.getHasBridge()) {
        const QString revision = QString::fromLatin1(a.getBiosRevision()).trimmed();
        const QString version = a.getBridgeFirmwareVersion();
        QString text = version;
        if (!revision.isEmpty() && version.size() <= 10) text += QLatin1Char('.') + revision;
        ui->lBIOSRevData->setText(text);
        ui->lBIOSRev->show();
        ui->lBIOSRevData->show();
    } else {
        ui->lBIOSRev->hide();
        ui->lBIOSRevData->hide();
    }
    for (QLabel* caption : {ui->lcap, ui->lfirm, ui->lmodel, ui->lserial, ui->lwwn}) caption->show();
    emit driveSelected();
}
