// The main window.
#include "MainDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBrush>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QTimer>
#include <QWindow>

#include "DeviceController.h"
#include "DriveList.h"
#include "details/DetailsController.h"
#include "dialogs/ContextHelp.h"
#include "dialogs/Eula.h"
#include "libnet/LibNet.h"
#include "log/LogWriter.h"
#include "security/SecurityController.h"
#include "ssdcore/SSDInterface.h"
#include "ssdcore/SSDStatus.h"
#include "ssdcore/family/family_traits.h"
#include "ssdcore/platform/platform.h"
#include "tools/ToolsController.h"
#include "ui_MainDialog.h"

// Runs the main window: start-up checks for administrator rights, creates the pane objects and
// lists the drives, and from then on slots switch between the panes. A drive pane opens through
// confirmSelectedDrive, which closes the open views, looks up the selected path and reads the
// drive again. Signals from the drive list and from the two controllers that run operations switch
// the button group on and off. Without administrator rights the pane pointers stay null, so code
// that can run in that state tests them first.
QStringList MainDialog::defaultArguments() { return QCoreApplication::arguments(); }

MainDialog::AdminCheck MainDialog::defaultAdminCheck() { return &platform_is_user_admin; }

MainDialog::MainDialog(const QStringList& arguments, AdminCheck isAdmin) : QDialog(nullptr), ui(new Ui::MainDialog) {
    // The proxy settings dialog (a member without parent) is built before the form.
    ui->setupUi(this);
    applyEdition();
    setWindowTitle(tr("PavonaKestrum v") + appconfig::toolVersionText());
    // Title bar and close button only: no minimise, maximise or context help.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    // Becomes true only at the end of startUp; the destructor relies on it to know that the pane
    // objects exist.
    initialized = false;
    startUp(arguments, isAdmin);

    // Set after startUp, so the window begins in normal mode with logging off. The entry point can
    // replace netInitStatus only once this constructor has returned.
    loggingEnabled = false;
    ui->lModeLabel->setText(QString());
    ui->lLogEnabled->hide();
    toolsMode = MODE_NORMAL;
    netInitStatus = 2;
    currentPane = 0;
}

MainDialog::~MainDialog() {
    delete ui;
    // The controllers are created without this window as parent, so they are deleted by hand. The
    // drive list is a child, but deleting it here removes it from the parent, so it is not deleted
    // twice.
    if (initialized) {
        delete deviceController;
        delete securityController;
        delete toolsController;
        delete detailsController;
        delete driveList;
    }
}

// The partner edition shows no captions and no maker name in the licence link.
void MainDialog::applyEdition() {
    ui->lbl_eula->setText(ui->lbl_eula->text().replace(QStringLiteral("KRV EULA"), QStringLiteral("EULA")));
    for (QLabel* caption : {ui->lhelp, ui->lsettings, ui->ldrives, ui->ltools, ui->lsecurity, ui->ldetails}) {
        caption->setText(QString());
    }
    // The offsets are added to the positions the form gave, so this must run once only, after
    // setupUi; a second call would shift the controls again.
    ui->settingsButton->move(ui->settingsButton->x() + 20, 20);
    ui->helpButton->move(ui->helpButton->x() - 7, 20);
    for (QAbstractButton* pane : {ui->btn_Details, ui->btn_Security, ui->btn_Drive, ui->btn_Tools}) {
        pane->move(pane->x(), pane->y() + 20);
    }
    ui->lbl_eula->move(ui->lbl_eula->x(), ui->lbl_eula->y() - 5);
}

// The order matters: the proxy is loaded before anything else may use the network, the
// administrator check comes before any object that talks to drives is created, and the first
// enumeration comes last because it needs the list, the device controller and their connections.
void MainDialog::startUp(const QStringList& arguments, const AdminCheck& isAdmin) {
    setLogging(false, 0);
    ui->lupdate->hide();
    // Also puts the stored proxy into the environment before the first download.
    showProxyStatus(proxySettings.loadSettings());

    QPalette pal = palette();
    pal.setBrush(QPalette::All, QPalette::Window, QBrush(QPixmap(QStringLiteral(":/images/KrvBg.bmp"))));
    setPalette(pal);

    // An empty function counts as a refusal; calling it would throw. On this path the window still
    // opens, but with the button group disabled and no pane objects.
    if (!isAdmin || !isAdmin()) {
        disableAllButtons();
        ui->lbl_mainstatus->setText(tr("This program must be run as administrator."));
        ui->lbl_mainstatus->show();
        return;
    }

    applyServerOptions(arguments);

    driveList = new DriveList(this);
    // A selection is what unlocks the pane buttons, and losing it locks them again.
    connect(driveList, &DriveList::driveSelected, this, &MainDialog::enableAllButtons);
    connect(driveList, &DriveList::driveDeselected, this, &MainDialog::disableAllButtons);

    securityController = new SecurityController;
    connect(securityController, &SecurityController::threadStarted, this, &MainDialog::ctrlThreadStarted);
    connect(securityController, &SecurityController::threadStopped, this, &MainDialog::ctrlThreadStopped);

    toolsController = new ToolsController;
    connect(toolsController, &ToolsController::threadStarted, this, &MainDialog::ctrlThreadStarted);
    connect(toolsController, &ToolsController::threadStopped, this, &MainDialog::ctrlThreadStopped);
    connect(this, &MainDialog::toolsModeChanged, toolsController, &ToolsController::toolsModeChanged);

    deviceController = new DeviceController;
    detailsController = new DetailsController;

    connect(&proxySettings, &ProxySettings::UpdateUi, this, &MainDialog::showProxyStatus);

    refreshDriveList();

    initialized = true;
}

// The server options count only as the first argument, so at most one applies. The
// network client takes both values through LibNet_setOption with logMessage as its
// log; its results are not checked (a client that failed to start refuses them).
void MainDialog::applyServerOptions(const QStringList& arguments) {
    // Element 0 is the program name, so in "program --server host" the option is element 1 and its
    // value element 2.
    const QString first = arguments.size() > 1 ? arguments.at(1) : QString();
    if (first == QLatin1String("--internal")) {
        serverHost_ = LibNet_internalServerHost();
        // The text is held in a member, so the pointer passed on does not dangle when this
        // function returns.
        LibNet_setOption(&logMessage, ServerHost, serverHost_.constData());
        logMessage(3, "Using internal server\n");
    }
    // Without a value after it the option is ignored.
    if (first == QLatin1String("--server") && arguments.size() > 2) {
        serverHost_ = arguments.at(2).toLocal8Bit();
        LibNet_setOption(&logMessage, ServerHost, serverHost_.constData());
        logMessage(3, "Using a specific server URL\n");
        logMessage(2, "Connecting to %s for update", serverHost_.constData());
    }
    userAgentPrefix_ = appconfig::userAgentPrefix();
    LibNet_setOption(&logMessage, UserAgentPrefix, userAgentPrefix_.constData());
}

void MainDialog::enableAllButtons() {
    for (QAbstractButton* b : ui->buttonGroup->buttons()) b->setEnabled(true);
}

void MainDialog::disableAllButtons() {
    for (QAbstractButton* b : ui->buttonGroup->buttons()) b->setEnabled(false);
}

void MainDialog::ctrlThreadStarted() { disableAllButtons(); }

void MainDialog::ctrlThreadStopped() {
    enableAllButtons();
    // The zero timer runs the check from the event loop, so the window does not close inside the
    // controller's own signal.
    if (closePending_) QTimer::singleShot(0, this, &MainDialog::closeWhenDone);
}

// The null tests are needed because closeEvent also asks this when start-up ended without
// administrator rights.
bool MainDialog::operationRunning() const {
    return (toolsController && toolsController->busy()) || (securityController && securityController->isErasing());
}

// A flow's next step may start right after its last one stopped: look again until
// nothing runs.
void MainDialog::closeWhenDone() {
    if (!closePending_) return;
    if (operationRunning()) {
        QTimer::singleShot(100, this, &MainDialog::closeWhenDone);
        return;
    }
    // Cleared before closing: several timers may be queued, one for each stopped thread, and the
    // later ones then return at the first test.
    closePending_ = false;
    close();
}

void MainDialog::closeEvent(QCloseEvent* event) {
    if (!operationRunning()) {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    // A close was already agreed to, so further attempts are ignored without asking again.
    if (closePending_) return;
    QMessageBox box(QMessageBox::Warning, tr("Operation Running"),
                    tr("An operation is running on the drive. Stopping it now could leave the drive unusable."),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setInformativeText(tr("Close the window when the operation has ended?"));
    box.setDefaultButton(QMessageBox::No);
    if (box.exec() != QMessageBox::Yes) return;
    closePending_ = true;
    ui->lbl_mainstatus->setText(tr("Waiting for the operation to end before closing..."));
    ui->lbl_mainstatus->show();
}

void MainDialog::showProxyStatus(bool isTrue) { ui->lbl_proxy->setVisible(isTrue); }

// The enumeration blocks this thread, so the status line is put on screen before it
// starts: at start-up that means showing the window first, before the constructor
// returns.
void MainDialog::refreshDriveList() {
    ui->lbl_mainstatus->setText(tr("Enumerating Drives"));
    ui->lbl_mainstatus->show();
    if (!isVisible()) {
        show();
        // Waits at most about 500 ms, in slices of up to 20 ms, for the window to appear. User
        // input is held back, since at start-up the constructor has not finished and no button may
        // be handled yet.
        QElapsedTimer waited;
        waited.start();
        while (windowHandle() && !windowHandle()->isExposed() && waited.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    }
    // Draws at once; an ordinary update would wait for the event loop, which does not run during
    // the enumeration.
    ui->lbl_mainstatus->repaint();

    if (deviceController->enumerate()) {
        populateDriveList();
        return;
    }
    driveList->hide();
    ui->lbl_mainstatus->setText(tr("No Supported Drives Found"));
    ui->lbl_mainstatus->show();
    disableAllButtons();
    // The Drives button stays usable, so that the user can connect a drive and search again.
    ui->btn_Drive->setEnabled(true);
}

void MainDialog::populateDriveList() {
    ui->lbl_mainstatus->hide();
    // If a drive was selected, this also disables the button group, through driveDeselected.
    driveList->clearDrives();
    for (const DeviceModel& drive : deviceController->drives()) {
        logCallback(0, "%.20s\n", drive.getModelName().toLatin1().constData());
        if (drive.record().family().warrantyInFormatData) {
            uint8_t format[SF_FORMAT_DATA_SIZE] = {};
            if (SSDInterface::getSFFormatData(drive.getDevicePath(), nullptr, 0, format, logCallback) ==
                STATUS_SUCCESS) {
                // Bytes 12 to 15 hold the period in seconds, lowest byte first. For example, 80 01
                // 66 09 (hexadecimal) gives 157680000, and divided by the 31536000 seconds of a
                // 365-day year that is 5. The top byte is widened before the shift so that it
                // cannot overflow a signed int. A failed read logs no period.
                const uint32_t seconds = static_cast<uint32_t>(format[12] | format[13] << 8 | format[14] << 16 |
                                                               static_cast<uint32_t>(format[15]) << 24);
                logCallback(0, "Warranty Period: %lu yr\n", static_cast<unsigned long>(seconds / 31536000u));
            }
        }
        logIdentifyData("Identify Data Sector:", drive.getIdentifyData());
        // A maker drive without a valid record is logged but not listed, so it can never be
        // selected; the notice is shown in its place.
        if (drive.isValid())
            driveList->addDrive(drive);
        else
            ui->lupdate->show();  // stays until the program ends
    }
    driveList->show();
}

void MainDialog::logIdentifyData(const char* title, const IdentifyData& data) {
    QByteArray text;
    // Room for 256 words of four digits and a space, plus 32 line breaks, so appending does not
    // reallocate.
    text.reserve(256 * 5 + 32);
    for (int w = 0; w < 256; ++w) {
        if (w % 8 == 0) text += '\n';
        // Padding keeps the columns aligned: 0x5a becomes "005a".
        text += QByteArray::number(data.word(static_cast<size_t>(w)), 16).rightJustified(4, '0');
        text += ' ';
    }
    logCallback(0, "%s\n%s\n\n", title, text.constData());
}

void MainDialog::closeAllViews() {
    // One pointer is tested for all three, because startUp creates the controllers together or not
    // at all.
    if (!toolsController) return;
    toolsController->closeView();
    securityController->closeView();
    detailsController->closeView();
}

void MainDialog::showInvalidDeviceMessage() {
    QMessageBox box(QMessageBox::NoIcon, tr("Invalid Device"), tr("Oops! This device appears to have gone away."),
                    QMessageBox::Ok);
    box.setInformativeText(tr("Please ensure the device is connected and try again."));
    box.exec();
}

bool MainDialog::confirmSelectedDrive(int pane, DeviceModel* drive) {
    closeAllViews();
    *drive = deviceController->drive(QString::fromLatin1(driveList->selectedDevicePath()));
    // With nothing selected yet the path is empty and the lookup gives an invalid model, so the
    // pane stays shut without a message.
    if (!drive->isValid()) return false;
    if (drive->isStillPresent()) return true;
    // Points into the caller's copy of the model, so it does not depend on the controller's map.
    const char* path = drive->getDevicePath();
    switch (pane) {
    case 1: logCallback(0, "Tools - Invalid drive: %.*s\n", DEVICE_PATH_SIZE, path); break;
    case 2: logCallback(0, "Security - Invalid drive: %.*s\n", DEVICE_PATH_SIZE, path); break;
    default: logCallback(0, "Details - Invalid drive: %.*s\n", DEVICE_PATH_SIZE, path); break;
    }
    showInvalidDeviceMessage();
    // Returns to the Drives pane, which enumerates again, so that the list no longer offers a
    // drive that has gone.
    on_btn_Drive_clicked();
    return false;
}

// Every visit of the Drives pane enumerates the drives afresh.
void MainDialog::on_btn_Drive_clicked() {
    if (!deviceController) return;
    closeAllViews();
    refreshDriveList();
    // Refilling the list may have disabled the whole button group, and this button must stay
    // available with nothing selected.
    ui->btn_Drive->setEnabled(true);
    currentPane = 0;
}

void MainDialog::on_btn_Tools_clicked() {
    DeviceModel drive;
    if (!deviceController || !confirmSelectedDrive(1, &drive)) return;
    driveList->hide();
    // The pane gets the mode as it is now; later changes reach the controller through
    // toolsModeChanged.
    toolsController->openView(this, drive, toolsMode, netInitStatus);
    currentPane = 1;
}

void MainDialog::on_btn_Security_clicked() {
    DeviceModel drive;
    if (!deviceController || !confirmSelectedDrive(2, &drive)) return;
    driveList->hide();
    securityController->openView(this, drive);
    currentPane = 2;
}

void MainDialog::on_btn_Details_clicked() {
    DeviceModel drive;
    if (!deviceController || !confirmSelectedDrive(3, &drive)) return;
    driveList->hide();
    detailsController->openView(this, drive);
    currentPane = 3;
}

// Help and licence windows are modeless and free themselves when closed; an open
// one does not keep the program running after the main window has closed.
void MainDialog::on_lbl_eula_linkActivated(const QString& link) {
    Q_UNUSED(link);
    auto* eula = new Eula(nullptr);
    eula->setAttribute(Qt::WA_DeleteOnClose);
    eula->setAttribute(Qt::WA_QuitOnClose, false);
    eula->show();
}

void MainDialog::on_helpButton_clicked() {
    // The pane number selects the help context, which is why each pane slot updates currentPane
    // after opening its view.
    auto* help = new ContextHelp(currentPane, nullptr);
    help->setAttribute(Qt::WA_DeleteOnClose);
    help->setAttribute(Qt::WA_QuitOnClose, false);
    help->show();
}

void MainDialog::on_settingsButton_clicked() {
    // Reloads the stored settings before the dialog opens, so that it and the proxy label start
    // from the same state.
    showProxyStatus(proxySettings.loadSettings());
    proxySettings.exec();
}

void MainDialog::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers();
    if ((mods & Qt::ControlModifier) && (mods & Qt::ShiftModifier)) {
        switch (event->key()) {
        case Qt::Key_L: toggleLogging(); break;
        case Qt::Key_T: toggleToolsMode(MODE_TEST); break;
        case Qt::Key_P: toggleToolsMode(MODE_PACKAGE); break;
        case Qt::Key_R: toggleToolsMode(MODE_RAW); break;
        default: break;
        }
    }
    // QDialog::keyPressEvent is not called: Escape and Enter must not close the window.
}

// Repeating a chord returns to normal mode, while a different chord switches directly: Test, then
// Package gives Package, and Package again gives Normal.
void MainDialog::toggleToolsMode(toolsMode_t mode) {
    setToolsMode(mode == toolsMode && toolsMode != MODE_NORMAL ? MODE_NORMAL : mode);
}

void MainDialog::setToolsMode(toolsMode_t mode) {
    toolsMode = mode;
    logMessage(3, "Mode changed to: %s\n", toolsModeName(mode));
    ui->lModeLabel->setText(mode != MODE_NORMAL ? QString::fromLatin1(toolsModeName(mode)) + tr(" mode") : QString());
    // Emitted after the member and the label have changed, so a receiver that calls getToolsMode
    // sees the new mode.
    emit toolsModeChanged(mode);
}

void MainDialog::toggleLogging() {
    // Written while logging is still on, just as the enabling message below waits until it has
    // been switched on; in the other order neither would be logged.
    if (loggingEnabled) logMessage(0, "Disable logging.\n");
    loggingEnabled = !loggingEnabled;
    setLogging(loggingEnabled, 0);
    if (loggingEnabled) {
        logMessage(0, "Enable logging.\n");
        logMessage(0, "%s\n", appconfig::versionLine().constData());
    }
    ui->lLogEnabled->setVisible(loggingEnabled);
}
