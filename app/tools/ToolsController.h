// The Tools pane's controller: creates the pane's view under the main window for a copy
// of the selected drive, the tools mode and the network start-up status when the pane
// opens, and deletes it when it closes. It runs the firmware update through the
// Qt-free update driver (ops/update_driver.h), answering the flow's questions with the
// view's boxes and dialogs and running its steps on its four workers, made once. While a worker runs it says so
// with threadStarted() and threadStopped(), and the main window disables its pane
// buttons; the pane's own buttons are disabled too.
#pragma once

#include <QObject>
#include <QPointer>
#include <memory>
#include <string>

#include "AppConfig.h"
#include "DeviceModel.h"
#include "ops/boot_media.h"
#include "ops/update_driver.h"
#include "tools/tools_view.h"

class QWidget;
class DownloadWorker;
class UpdateWorker;
class TrimWorker;
class BootMediaWorker;

class ToolsController : public QObject {
    Q_OBJECT

public:
    ToolsController();
    ~ToolsController() override;

    // Creates and shows the view as a child of parent for this drive.
    void openView(QWidget* parent, const DeviceModel& drive, toolsMode_t mode, int netInitStatus);
    // Disconnects the workers, hides, disconnects and deletes the view; nothing without one.
    void closeView();

    QWidget* view() const;
    tools_view* toolsView() const { return view_; }
    const DeviceModel& drive() const { return drive_; }
    toolsMode_t mode() const { return mode_; }
    int netStatus() const { return netStatus_; }
    const kops::UpdateState& operation() const { return op_; }
    DownloadWorker* downloadWorker() const { return downloadWorker_; }
    UpdateWorker* updateWorker() const { return updateWorker_; }
    TrimWorker* trimWorker() const { return trimWorker_; }

    // The settle wait after a kind-2 install; null is a real second (tests pass one
    // that returns at once).
    void setSettleSleep(void (*sleepOneSecond)()) { settleSleep_ = sleepOneSecond; }

    // The proxy record of network calls, from the environment the proxy dialog fills.
    static LibNetProxy proxyRecord() { return kops::proxyFromEnvironment(); }
    // The status line text of a download or read result in the current tools mode.
    QString resultText(int status) const;
    // Enables btnTRIM by the drive's TRIM support (drives behind a PCIe bridge of family 1).
    void updateTrimButton();
    // An update flow or a worker of the pane is running: no other operation may start.
    bool busy() const;
    // The system is newer than version 6.1: every system this program runs on is.
    static bool isAfterWindows7() { return true; }

signals:
    void threadStarted();
    void threadStopped();

public slots:
    void toolsModeChanged(toolsMode_t newMode);
    void prepareFWUpdate();
    void prepareBIOSUpdate();
    void prepareSupercapTest();
    void prepareTRIM();
    void prepareBootMedia();
    void FWUpdateDone(int status);
    void DownloadDone(int status);
    void TRIMDone(int status);
    void BootMediaDone(bool status);
    void updateProgress(float percent);

private:
    class Questions;
    class Steps;

    void prepareUpdate(int kind);
    void startDownload(kops::DownloadJob& job);
    void startInstall(kops::InstallJob& job);
    void updateEnded(kops::UpdateEnd how, const kops::UpdateReport& report);
    // After the download for boot media: the files, then the worker; false when the
    // files cannot be written (the flow ends with "Update was cancelled.").
    bool buildBootMedia();
    // The boot media options dialog of a system drive; false when cancelled.
    bool chooseBootMedia(int* kind, std::string* target);

    QWidget* parent_ = nullptr;
    DeviceModel drive_;
    QPointer<tools_view> view_;
    kops::UpdateState op_;  // image, flags, update kind, file revision, vendor item, target, boot media
    std::unique_ptr<Questions> questions_;
    std::unique_ptr<Steps> steps_;
    std::unique_ptr<kops::UpdateDriver> driver_;  // the update's steps, on the workers below
    DownloadWorker* downloadWorker_;
    UpdateWorker* updateWorker_;
    TrimWorker* trimWorker_;
    BootMediaWorker* bootMediaWorker_;
    kops::BootMediaJob bootJob_;  // the running build's request and files, removed when it ends
    toolsMode_t mode_ = MODE_NORMAL;
    int netStatus_ = 2;  // LibNet_init's result, given by openView
    void (*settleSleep_)() = nullptr;
};
