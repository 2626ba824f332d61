// The Details pane's controller: creates the pane's view under the main window for a
// copy of the selected drive when the pane opens, and deletes it when it closes. Its
// two slots open a report window: the IDENTIFY report of the IDENTIFY data stored in
// the drive's record, and the SMART table read from the drive when asked.
#pragma once

#include <QObject>

#include "DeviceModel.h"

class QWidget;
class details_view;

class DetailsController : public QObject {
    Q_OBJECT

public:
    DetailsController();
    ~DetailsController() override;

    // Creates and shows the view as a child of parent for this drive.
    void openView(QWidget* parent, const DeviceModel& drive);
    // Hides, disconnects and deletes the view; nothing without one.
    void closeView();

    details_view* view() const { return view_; }
    const DeviceModel& drive() const { return drive_; }

public slots:
    void showIdentifyInfo();
    void showSmartInfo();

private:
    DeviceModel drive_;
    QWidget* parent_ = nullptr;
    details_view* view_ = nullptr;
};
