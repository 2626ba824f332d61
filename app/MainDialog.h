// The main window: the four pane buttons, the tools mode and logging chords, the
// administrator check, the update-server options of the command line, the drive list
// and the switching between the Drives, Tools, Security and Details panes.
#pragma once

#include <functional>

#include <QByteArray>
#include <QDialog>
#include <QStringList>

#include "AppConfig.h"
#include "DeviceModel.h"
#include "dialogs/ProxySettings.h"

namespace Ui {
class MainDialog;
}
class QCloseEvent;
class QKeyEvent;
class DeviceController;
class DriveList;
class DetailsController;
class SecurityController;
class ToolsController;
struct IdentifyData;

class MainDialog : public QDialog {
    Q_OBJECT

public:
    // Answers whether the process may send commands to drives.
    using AdminCheck = std::function<bool()>;

    // arguments: the command line as QCoreApplication::arguments() gives it (program
    // name first). isAdmin defaults to platform_is_user_admin.
    explicit MainDialog(const QStringList& arguments = defaultArguments(), AdminCheck isAdmin = defaultAdminCheck());
    ~MainDialog() override;

    toolsMode_t getToolsMode() const { return toolsMode; }
    bool isLoggingEnabled() const { return loggingEnabled; }
    bool isInitialized() const { return initialized; }
    int getCurrentPane() const { return currentPane; }

    // Result of LibNet_init, handed to the Tools pane; 2 until the entry point sets it.
    int getNetInitStatus() const { return netInitStatus; }
    void setNetInitStatus(int status) { netInitStatus = status; }

    // Update server chosen on the command line: null for the default server.
    QByteArray serverHost() const { return serverHost_; }
    // Front part of the network library's User-Agent; empty without administrator rights.
    QByteArray userAgentPrefix() const { return userAgentPrefix_; }

    // Null without administrator rights.
    DriveList* getDriveList() const { return driveList; }
    DeviceController* getDeviceController() const { return deviceController; }
    ToolsController* getToolsController() const { return toolsController; }
    SecurityController* getSecurityController() const { return securityController; }
    DetailsController* getDetailsController() const { return detailsController; }

    void toggleToolsMode(toolsMode_t mode);
    void setToolsMode(toolsMode_t mode);
    void toggleLogging();

    // Enumerates the drives (on this thread) and fills the drive list, or says that
    // none was found.
    void refreshDriveList();
    void populateDriveList();
    // Logs title and the 256 words as 32 lines of 8 four-digit hexadecimal words.
    static void logIdentifyData(const char* title, const IdentifyData& data);
    // Closes the Tools, Security and Details views, in this order.
    void closeAllViews();
    static void showInvalidDeviceMessage();

    static QStringList defaultArguments();
    static AdminCheck defaultAdminCheck();

    // An operation of the Tools or Security pane is running.
    bool operationRunning() const;

signals:
    void toolsModeChanged(toolsMode_t newMode);

public slots:
    void enableAllButtons();
    void disableAllButtons();
    void on_btn_Drive_clicked();
    void on_btn_Security_clicked();
    void on_btn_Tools_clicked();
    void ctrlThreadStarted();
    void ctrlThreadStopped();
    void showProxyStatus(bool isTrue);
    void on_btn_Details_clicked();
    void on_lbl_eula_linkActivated(const QString& link);
    void on_helpButton_clicked();
    void on_settingsButton_clicked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // While an operation runs the window asks; it closes only once the operation has
    // ended (saying that it waits), never while a drive is being written.
    void closeEvent(QCloseEvent* event) override;

private:
    void applyEdition();
    void startUp(const QStringList& arguments, const AdminCheck& isAdmin);
    void applyServerOptions(const QStringList& arguments);

    // Closes the views, looks the selected drive up and confirms it still answers at its
    // path; false when the pane (currentPane value 1 to 3) must not open, after the
    // Invalid Device path for a drive that is gone.
    bool confirmSelectedDrive(int pane, DeviceModel* drive);
    void closeWhenDone();

    Ui::MainDialog* ui;
    ProxySettings proxySettings;  // no parent: runs modally from the settings button
    // Created by the start-up sequence only with administrator rights.
    DeviceController* deviceController = nullptr;
    DriveList* driveList = nullptr;
    SecurityController* securityController = nullptr;
    ToolsController* toolsController = nullptr;
    DetailsController* detailsController = nullptr;
    int currentPane = 0;
    bool loggingEnabled = false;
    bool initialized = false;
    toolsMode_t toolsMode = MODE_NORMAL;
    int netInitStatus = 2;
    bool closePending_ = false;  // the user asked to close once the operation ends

    QByteArray serverHost_;
    QByteArray userAgentPrefix_;
};
