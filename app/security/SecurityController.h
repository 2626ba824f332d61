// The Security pane's controller: creates the pane's view under the main window for a
// copy of the selected drive when the pane opens, and deletes it when it closes. It
// announces the worker it runs with threadStarted() and threadStopped(), during which
// the main window disables its pane buttons.
#pragma once

#include <QObject>
#include <QPointer>

#include "DeviceModel.h"

class QWidget;

class SecurityController : public QObject {
    Q_OBJECT

public:
    SecurityController();
    ~SecurityController() override;

    // Creates and shows the view as a child of parent for this drive.
    void openView(QWidget* parent, const DeviceModel& drive);
    // Hides, disconnects and deletes the view; nothing without one.
    void closeView();

    QWidget* view() const { return view_; }
    const DeviceModel& drive() const { return drive_; }

signals:
    void threadStarted();
    void threadStopped();

private:
    DeviceModel drive_;
    QWidget* parent_ = nullptr;
    QPointer<QWidget> view_;
};
