// The Drives pane: the maker's drives as "Drive NN - model" items and the identity of
// the selected one. Selecting a drive emits driveSelected(), losing the selection
// driveDeselected(); the main window enables or disables its pane buttons on them.
#pragma once

#include <QWidget>

#include "DeviceModel.h"

namespace Ui {
class DriveList;
}

class DriveList : public QWidget {
    Q_OBJECT

public:
    explicit DriveList(QWidget* parent);
    ~DriveList() override;

    // Empties the identity labels and the list (which deselects: driveDeselected()).
    void clearDrives();
    // Appends "Drive NN - model" carrying a copy of the drive's DeviceModel.
    void addDrive(const DeviceModel& drive);
    // Path of the last selected drive; kept when the list is cleared. Empty until a
    // drive was selected.
    const char* selectedDevicePath() const { return selectedDevicePath_; }

signals:
    void driveSelected();
    void driveDeselected();

public slots:
    void on_packageListvalues_itemSelectionChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Ui::DriveList* ui;
    char selectedDevicePath_[DEVICE_PATH_SIZE] = {};
};
