// The Security pane's controller: creates the pane's view under the main window for a
// copy of the selected drive when the pane opens, and deletes it when it closes. It
// runs each confirmed erase on a new SecureEraseWorker and announces it with
// threadStarted() and threadStopped(), between which the main window disables its pane
// buttons.
#pragma once

#include <QObject>
#include <QPointer>

#include "DeviceModel.h"

class QWidget;
class security_view;
class SecureEraseWorker;

class SecurityController : public QObject {
    Q_OBJECT

public:
    SecurityController();
    // Waits for an erase still running: the drive is busy until it ends anyway, and the
    // worker must not outlive what it reports to.
    ~SecurityController() override;

    // Creates and shows the view as a child of parent for this drive.
    void openView(QWidget* parent, const DeviceModel& drive);
    // Hides, disconnects and deletes the view; nothing without one.
    void closeView();

    security_view* view() const { return view_; }
    const DeviceModel& drive() const { return drive_; }
    // True from the start of an erase until its status arrives.
    bool isErasing() const { return erasing_; }

signals:
    void threadStarted();
    void threadStopped();

public slots:
    void updateProgress(float percent);
    void doSecureErase();
    void SEComplete(int status);

private:
    DeviceModel drive_;
    security_view* view_ = nullptr;
    QPointer<SecureEraseWorker> worker_;  // deletes itself when its thread ends
    bool erasing_ = false;
};
