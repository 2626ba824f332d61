// The Tools pane's controller: creates the pane's view under the main window for a copy
// of the selected drive, the tools mode and the network start-up status when the pane
// opens, and deletes it when it closes. It announces the workers it runs with
// threadStarted() and threadStopped(), during which the main window disables its pane
// buttons, and follows the main window's tools mode.
#pragma once

#include <QObject>
#include <QPointer>

#include "AppConfig.h"
#include "DeviceModel.h"

class QWidget;

class ToolsController : public QObject {
    Q_OBJECT

public:
    ToolsController();
    ~ToolsController() override;

    // Creates and shows the view as a child of parent for this drive.
    void openView(QWidget* parent, const DeviceModel& drive, toolsMode_t mode, int netInitStatus);
    // Hides, disconnects and deletes the view; nothing without one.
    void closeView();

    QWidget* view() const { return view_; }
    const DeviceModel& drive() const { return drive_; }
    toolsMode_t mode() const { return mode_; }
    int netStatus() const { return netStatus_; }

signals:
    void threadStarted();
    void threadStopped();

public slots:
    void toolsModeChanged(toolsMode_t newMode);

private:
    DeviceModel drive_;
    QWidget* parent_ = nullptr;
    QPointer<QWidget> view_;
    toolsMode_t mode_ = MODE_NORMAL;
    int netStatus_ = 2;  // LibNet_init's result, given by openView
};
