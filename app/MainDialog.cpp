// The main window.
#include "MainDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBrush>
#include <QButtonGroup>
#include <QKeyEvent>
#include <QPalette>
#include <QPixmap>

#include "dialogs/ContextHelp.h"
#include "dialogs/Eula.h"
#include "libnet/LibNet.h"
#include "log/LogWriter.h"
#include "ssdcore/platform/platform.h"
#include "ui_MainDialog.h"

QStringList MainDialog::defaultArguments() { return QCoreApplication::arguments(); }

MainDialog::AdminCheck MainDialog::defaultAdminCheck() { return &platform_is_user_admin; }

MainDialog::MainDialog(const QStringList& arguments, AdminCheck isAdmin) : QDialog(nullptr), ui(new Ui::MainDialog) {
    // The proxy settings dialog (a member without parent) is built before the form.
    ui->setupUi(this);
    applyEdition();
    setWindowTitle(tr("PavonaKestrum v") + appconfig::toolVersionText());
    // Title bar and close button only: no minimise, maximise or context help.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    initialized = false;
    startUp(arguments, isAdmin);

    loggingEnabled = false;
    ui->lModeLabel->setText(QString());
    ui->lLogEnabled->hide();
    toolsMode = MODE_NORMAL;
    netInitStatus = 2;
    currentPane = 0;
}

MainDialog::~MainDialog() {
    delete ui;
    // Once they exist, the drive controller, the Security, Tools and Details controllers
    // and the drive list go here, in this order, when initialized is set.
}

// The partner edition shows no captions and no maker name in the licence link.
void MainDialog::applyEdition() {
    ui->lbl_eula->setText(ui->lbl_eula->text().replace(QStringLiteral("KRV EULA"), QStringLiteral("EULA")));
    for (QLabel* caption : {ui->lhelp, ui->lsettings, ui->ldrives, ui->ltools, ui->lsecurity, ui->ldetails}) {
        caption->setText(QString());
    }
    ui->settingsButton->move(ui->settingsButton->x() + 20, 20);
    ui->helpButton->move(ui->helpButton->x() - 7, 20);
    for (QAbstractButton* pane : {ui->btn_Details, ui->btn_Security, ui->btn_Drive, ui->btn_Tools}) {
        pane->move(pane->x(), pane->y() + 20);
    }
    ui->lbl_eula->move(ui->lbl_eula->x(), ui->lbl_eula->y() - 5);
}

void MainDialog::startUp(const QStringList& arguments, const AdminCheck& isAdmin) {
    setLogging(false, 0);
    ui->lupdate->hide();
    // Also puts the stored proxy into the environment before the first download.
    showProxyStatus(proxySettings.loadSettings());

    QPalette pal = palette();
    pal.setBrush(QPalette::All, QPalette::Window, QBrush(QPixmap(QStringLiteral(":/images/KrvBg.bmp"))));
    setPalette(pal);

    if (!isAdmin || !isAdmin()) {
        disableAllButtons();
        ui->lbl_mainstatus->setText(tr("This program must be run as administrator."));
        ui->lbl_mainstatus->show();
        return;
    }

    applyServerOptions(arguments);

    // Still to come, in this order: the drive list (driveSelected/driveDeselected to
    // enableAllButtons/disableAllButtons), the Security and Tools controllers
    // (threadStarted/threadStopped to ctrlThreadStarted/ctrlThreadStopped, and
    // toolsModeChanged to the Tools controller), the drive controller, the Details
    // controller, then (below) the proxy dialog's UpdateUi, and the first
    // refreshDriveList.

    connect(&proxySettings, &ProxySettings::UpdateUi, this, &MainDialog::showProxyStatus);

    initialized = true;
}

// The server options count only as the first argument, so at most one applies. The
// network client takes both values through LibNet_setOption with logMessage as its
// log; its results are not checked (a client that failed to start refuses them).
void MainDialog::applyServerOptions(const QStringList& arguments) {
    const QString first = arguments.size() > 1 ? arguments.at(1) : QString();
    if (first == QLatin1String("--internal")) {
        serverHost_ = LibNet_internalServerHost();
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

void MainDialog::ctrlThreadStopped() { enableAllButtons(); }

void MainDialog::showProxyStatus(bool isTrue) { ui->lbl_proxy->setVisible(isTrue); }

// Pane switching arrives with the drive list and the pane controllers.
void MainDialog::on_btn_Drive_clicked() {}
void MainDialog::on_btn_Security_clicked() {}
void MainDialog::on_btn_Tools_clicked() {}
void MainDialog::on_btn_Details_clicked() {}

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
    auto* help = new ContextHelp(currentPane, nullptr);
    help->setAttribute(Qt::WA_DeleteOnClose);
    help->setAttribute(Qt::WA_QuitOnClose, false);
    help->show();
}

void MainDialog::on_settingsButton_clicked() {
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

void MainDialog::toggleToolsMode(toolsMode_t mode) {
    setToolsMode(mode == toolsMode && toolsMode != MODE_NORMAL ? MODE_NORMAL : mode);
}

void MainDialog::setToolsMode(toolsMode_t mode) {
    toolsMode = mode;
    logMessage(3, "Mode changed to: %s\n", toolsModeName(mode));
    ui->lModeLabel->setText(mode != MODE_NORMAL ? QString::fromLatin1(toolsModeName(mode)) + tr(" mode") : QString());
    emit toolsModeChanged(mode);
}

void MainDialog::toggleLogging() {
    if (loggingEnabled) logMessage(0, "Disable logging.\n");
    loggingEnabled = !loggingEnabled;
    setLogging(loggingEnabled, 0);
    if (loggingEnabled) {
        logMessage(0, "Enable logging.\n");
        logMessage(0, "%s\n", appconfig::versionLine().constData());
    }
    ui->lLogEnabled->setVisible(loggingEnabled);
}
